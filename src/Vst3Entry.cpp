// The module's VST3 entry point. JUCE 7's own factory (renamed to juceInnerGetPluginFactory by
// the build) registers only the audio module and the controller; this layer wraps it in a
// factory that adds the plug-in compatibility class, makes a new factory object per call, and
// checks the host's arguments before JUCE sees them (JUCE indexes its class list unchecked and
// writes through the output pointer before testing it).
#undef GetPluginFactory

#include "Vst3AudioModule.h"
#include "Vst3Compatibility.h"
#include "Vst3Controller.h"
#include "Vst3RefCounted.h"

static_assert (JUCE_VERSION == 0x070005,
               "Written for JUCE 7.0.5's VST3 factory: check whether this JUCE still needs the wrapper");

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API juceInnerGetPluginFactory();

namespace
{
    // JUCE's class-creation result, with its audio module or its controller behind a guard.
    tresult createGuardedInstance (IPluginFactory& inner, FIDString cid, FIDString interfaceId, void** obj)
    {
        FUnknown* created = nullptr;
        // Asks for plain FUnknown rather than the host's interface, because the object must first
        // be told apart as controller or audio module. The host's interfaceId is looked up later,
        // by the wrap function that gets the object.
        const auto result = inner.createInstance (cid, FUnknown::iid, reinterpret_cast<void**> (&created));

        // A result of kResultOk with a null object is turned into kNoInterface, so a caller that
        // sees success can rely on having an object. Other failures pass through unchanged.
        if (result != kResultOk || created == nullptr)
            return result == kResultOk ? kNoInterface : result;

        const auto wrapped = vst3entry::isController (created) ? vst3entry::wrapController (created, interfaceId, obj)
                                                               : vst3entry::wrapAudioModule (created, interfaceId, obj);
        // Gives up the count that createInstance handed to this function, whether or not the
        // wrapping succeeded. It must come after the wrap call, which still uses the object.
        created->release();
        return wrapped;
    }

    class PluginFactory final : public vst3entry::RefCounted<IPluginFactory3>
    {
    public:
        // Takes over the caller's reference to innerFactory, which the destructor gives back. The
        // wrapper's own count starts at 1, so the pointer made by new is already the reference
        // that the host owns.
        explicit PluginFactory (IPluginFactory* innerFactory)
            : inner (innerFactory)
        {
            // On success this is a second counted reference to the same inner factory, released
            // separately in the destructor. The methods that need the newer interface test inner3
            // for null first.
            inner->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&inner3));
            // Read once and kept, so the index checks and the place of the added class agree for
            // the life of this object.
            innerClassCount = inner->countClasses();
        }

        ~PluginFactory() override
        {
            if (inner3 != nullptr)
                inner3->release();

            inner->release();
        }

        tresult PLUGIN_API queryInterface (const TUID queryIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;

            // The four interfaces form one chain of single inheritance, so the same
            // IPluginFactory3 pointer answers for each of them.
            if (vst3entry::isSameId (queryIid, FUnknown::iid)
                || vst3entry::isSameId (queryIid, IPluginFactory::iid)
                || vst3entry::isSameId (queryIid, IPluginFactory2::iid)
                || vst3entry::isSameId (queryIid, IPluginFactory3::iid))
            {
                addRef();
                *obj = static_cast<IPluginFactory3*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
        {
            return info != nullptr ? inner->getFactoryInfo (info) : kInvalidArgument;
        }

        // The added class comes after JUCE's own. If the inner factory has 2 classes, this answers
        // 3, with indexes 0 and 1 forwarded and index 2 answered here.
        int32 PLUGIN_API countClasses() override    { return innerClassCount + 1; }

        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
        {
            if (info == nullptr || ! isValidIndex (index))
                return kInvalidArgument;

            if (index < innerClassCount)
                return inner->getClassInfo (index, info);

            const auto info2 = vst3entry::compatibilityClassInfo();
            *info = PClassInfo (info2.cid, info2.cardinality, info2.category, info2.name);
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
        {
            // Without inner3 the call is refused for the added class too, so the answer does not
            // depend on the index.
            if (info == nullptr || ! isValidIndex (index) || inner3 == nullptr)
                return kInvalidArgument;

            if (index < innerClassCount)
                return inner3->getClassInfo2 (index, info);

            *info = vst3entry::compatibilityClassInfo();
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
        {
            if (info == nullptr || ! isValidIndex (index) || inner3 == nullptr)
                return kInvalidArgument;

            if (index < innerClassCount)
                return inner3->getClassInfoUnicode (index, info);

            info->fromAscii (vst3entry::compatibilityClassInfo());
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString interfaceId, void** obj) override
        {
            // Tested before the other arguments because the next step writes null through obj,
            // which leaves a null result on the later failures.
            if (obj == nullptr)
                return kInvalidArgument;

            *obj = nullptr;

            if (cid == nullptr || interfaceId == nullptr || vst3entry::isNullIid (interfaceId))
                return kInvalidArgument;

            // The inner factory does not list this class, so its ID has to be caught before the
            // request is passed on.
            if (vst3entry::isSameId (cid, vst3entry::compatibilityClassId()))
                return vst3entry::createCompatibility (interfaceId, obj);

            return createGuardedInstance (*inner, cid, interfaceId, obj);
        }

        tresult PLUGIN_API setHostContext (FUnknown* context) override
        {
            return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
        }

    private:
        // The upper bound is inclusive because the index equal to innerClassCount is the added
        // class.
        bool isValidIndex (int32 index) const noexcept     { return index >= 0 && index <= innerClassCount; }

        IPluginFactory* inner = nullptr;
        IPluginFactory3* inner3 = nullptr;
        int32 innerClassCount = 0;
    };
}

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    auto* inner = juceInnerGetPluginFactory();
    return inner != nullptr ? new PluginFactory (inner) : nullptr;
}
