#pragma once

#include <juce_core/juce_core.h>

// The SDK's headers shadow a field in a constructor; that is theirs, not ours.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field-in-constructor")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cstring>
#include <tuple>
#include <type_traits>

// What the entry layer's objects share: the count that VST3 objects carry, their answer to
// queryInterface, and the comparisons of IDs.
namespace vst3entry
{
    // FUnknownPrivate::iidEqual reads IDs as 64-bit words, but a host's IDs are byte strings of
    // any alignment.
    inline bool isSameId (const void* first, const void* second)
    {
        return std::memcmp (first, second, sizeof (Steinberg::TUID)) == 0;
    }

    // One count for an object, whichever of its interfaces the host holds it by.
    template <typename... Interfaces>
    class RefCounted : public Interfaces...
    {
    public:
        Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++refCount; }

        Steinberg::uint32 PLUGIN_API release() override
        {
            const auto remaining = --refCount;

            if (remaining == 0)
                delete this;

            return (Steinberg::uint32) remaining;
        }

    protected:
        virtual ~RefCounted() = default;

        // This object as the interface asked for, with a count added, when that is one of the
        // interfaces it derives from, FUnknown, or IPluginBase where the first interface has it;
        // otherwise kNoInterface, with *obj null. So the answers follow the list of bases.
        Steinberg::tresult answerOwnInterface (const Steinberg::TUID queryIid, void** obj)
        {
            if (obj == nullptr)
                return Steinberg::kInvalidArgument;

            using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
            auto* first = static_cast<First*> (this);

            if (isSameId (queryIid, Steinberg::FUnknown::iid))
                return provide (static_cast<Steinberg::FUnknown*> (first), obj);

            if constexpr (std::is_base_of_v<Steinberg::IPluginBase, First>)
                if (isSameId (queryIid, Steinberg::IPluginBase::iid))
                    return provide (static_cast<Steinberg::IPluginBase*> (first), obj);

            if ((provideIfNamed<Interfaces> (queryIid, obj) || ...))
                return Steinberg::kResultOk;

            *obj = nullptr;
            return Steinberg::kNoInterface;
        }

    private:
        Steinberg::tresult provide (void* face, void** obj)
        {
            addRef();
            *obj = face;
            return Steinberg::kResultOk;
        }

        template <typename Face>
        bool provideIfNamed (const Steinberg::TUID queryIid, void** obj)
        {
            return isSameId (queryIid, Face::iid) && provide (static_cast<Face*> (this), obj) == Steinberg::kResultOk;
        }

        std::atomic<Steinberg::int32> refCount { 1 };
    };

    // A factory's answer for a wrapper made around JUCE's new object: `object` (the wrapper, or
    // JUCE's object where the wrapper could not attach) as the interface asked for, or none, as
    // JUCE's factory answers. The wrapper's own count is given up either way.
    inline Steinberg::tresult answerCreated (Steinberg::FUnknown* object, Steinberg::FUnknown* wrapper,
                                             Steinberg::FIDString interfaceId, void** obj)
    {
        const auto result = object->queryInterface (interfaceId, obj);
        wrapper->release();

        if (result == Steinberg::kResultOk)
            return Steinberg::kResultOk;

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    inline bool isNullIid (Steinberg::FIDString interfaceId)
    {
        static constexpr char zero[sizeof (Steinberg::TUID)] {};
        return std::memcmp (interfaceId, zero, sizeof (Steinberg::TUID)) == 0;
    }
}
