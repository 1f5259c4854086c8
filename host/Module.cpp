/*
 * Loads a VST3 library with dlopen, runs its entry function and gives access to its class factory,
 * beside small converters for result codes, UTF-16 text and class IDs that the plug-in instance
 * code also calls. Module::load works in stages and throws at the first one that fails, leaving
 * the destructor to unwind whatever was reached. The handle, the entered flag and the factory
 * pointer are the shared state: load sets them in that order and the destructor undoes them in
 * reverse. factoryInfo and classes read through the stored factory and copy its fixed-size texts
 * into std::string.
 */
#include "Vst3Host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>

using namespace Steinberg;

namespace vst3host
{
    // kResultTrue has the same value as kResultOk in the SDK, so it prints as "kResultOk". A code
    // outside the list keeps its number, as in "result 42", so the error text still identifies it.
    std::string resultName (tresult result)
    {
        switch (result)
        {
            case kResultOk:          return "kResultOk";
            case kResultFalse:       return "kResultFalse";
            case kInvalidArgument:   return "kInvalidArgument";
            case kNotImplemented:    return "kNotImplemented";
            case kInternalError:     return "kInternalError";
            case kNotInitialized:    return "kNotInitialized";
            case kOutOfMemory:       return "kOutOfMemory";
            case kNoInterface:       return "kNoInterface";
            default:                 return "result " + std::to_string (result);
        }
    }

    // Reading ends at the first zero unit or after maxLength units, so a text that fills its array
    // without a terminator is not overrun.
    std::string toUtf8 (const char16* text, size_t maxLength)
    {
        std::string out;

        for (size_t i = 0; i < maxLength && text[i] != 0; ++i)
        {
            auto c = (std::uint32_t) (std::uint16_t) text[i];

            // A high surrogate followed by a low one forms a single code point above 0xffff. The
            // bound on i + 1 comes first, so the look-ahead never reads past maxLength.
            if (c >= 0xd800 && c < 0xdc00 && i + 1 < maxLength
                && (std::uint16_t) text[i + 1] >= 0xdc00 && (std::uint16_t) text[i + 1] < 0xe000)
            {
                // For the pair d83c dfb5 this gives 0x10000 + (0x3c << 10) + 0x3b5 = 0x1f3b5; the
                // extra ++i then skips the second half.
                c = 0x10000 + ((c - 0xd800) << 10) + ((std::uint16_t) text[i + 1] - 0xdc00);
                ++i;
            }

            // The size of the code point picks one to four bytes: the first byte carries the
            // length mark and the top bits, each later one 0x80 plus six bits. For example 0xe9
            // becomes c3 a9, 0x20ac becomes e2 82 ac and 0x1f3b5 becomes f0 9f 8e b5.
            if (c < 0x80)
            {
                out += (char) c;
            }
            else if (c < 0x800)
            {
                out += (char) (0xc0 | (c >> 6));
                out += (char) (0x80 | (c & 0x3f));
            }
            else if (c < 0x10000)
            {
                out += (char) (0xe0 | (c >> 12));
                out += (char) (0x80 | ((c >> 6) & 0x3f));
                out += (char) (0x80 | (c & 0x3f));
            }
            else
            {
                out += (char) (0xf0 | (c >> 18));
                out += (char) (0x80 | ((c >> 12) & 0x3f));
                out += (char) (0x80 | ((c >> 6) & 0x3f));
                out += (char) (0x80 | (c & 0x3f));
            }
        }

        return out;
    }

    // The bytes are copied in memory order with no field swapping, so the result can be passed
    // back to a factory as it is.
    ClassId toClassId (const TUID tuid)
    {
        ClassId id;
        std::memcpy (id.data(), tuid, id.size());
        return id;
    }

    std::string toHex (const ClassId& id)
    {
        std::string out;
        // Two hex digits and the terminator that snprintf writes.
        char digits[3];

        for (auto byte : id)
        {
            std::snprintf (digits, sizeof (digits), "%02X", byte);
            out += digits;
        }

        return out;
    }

    namespace
    {
        // Class info texts are fixed-size char arrays that need not be terminated.
        template <size_t size>
        std::string fromFixed (const char8 (&text)[size])
        {
            return std::string (text, strnlen (text, size));
        }

        bool endsWith (const std::string& text, const std::string& end)
        {
            return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
        }

        bool isDirectory (const std::string& path)
        {
            struct stat info;
            return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
        }

        // Builds the path of the binary from the bundle's own name: "/a/Gain.vst3/" on a 64-bit PC
        // gives "/a/Gain.vst3/Contents/x86_64-linux/Gain.so".
        std::string libraryInBundle (std::string bundle)
        {
            // Without this a trailing slash would leave an empty name below. A lone "/" is kept.
            while (bundle.size() > 1 && bundle.back() == '/')
                bundle.pop_back();

            // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string
            // is the name.
            auto name = bundle.substr (bundle.find_last_of ('/') + 1);

            // Just the last extension goes: "My.Synth.vst3" becomes "My.Synth".
            if (const auto dot = name.rfind ('.'); dot != std::string::npos)
                name.resize (dot);

            struct utsname machine;
            const std::string architecture = ::uname (&machine) == 0 ? machine.machine : "x86_64";

            return bundle + "/Contents/" + architecture + "-linux/" + name + ".so";
        }
    }

    std::shared_ptr<Module> Module::load (const std::string& path)
    {
        // The suffix counts as well as the directory test, so a mistyped or missing ".vst3" path
        // gets the clear error below instead of a dlopen message. Other non-directory paths are
        // taken as the library itself.
        const auto isBundle = isDirectory (path) || endsWith (path, ".vst3") || endsWith (path, ".vst3/");

        if (isBundle && ! isDirectory (path))
            throw Error ("no VST3 bundle at " + path);

        // Created before anything is loaded, so that each throw below runs the destructor, which
        // closes the handle and, once entered is set, calls ModuleExit.
        std::shared_ptr<Module> module (new Module());
        module->library = isBundle ? libraryInBundle (path) : path;

        // RTLD_LOCAL keeps the exported names out of the global scope; every VST3 library exports
        // the same ones, and they are looked up through this handle.
        module->handle = ::dlopen (module->library.c_str(), RTLD_LAZY | RTLD_LOCAL);

        if (module->handle == nullptr)
        {
            const char* reason = ::dlerror();
            throw Error ("cannot load " + module->library + ": " + (reason != nullptr ? reason : "unknown reason"));
        }

        using EntryFunction = bool (*) (void*);
        using FactoryFunction = IPluginFactory* (PLUGIN_API*) ();

        auto entry = reinterpret_cast<EntryFunction> (module->findSymbol ("ModuleEntry"));

        if (entry == nullptr)
            throw Error (module->library + " does not export ModuleEntry");

        // Looked up before ModuleEntry runs, so a library that could not be exited again is never
        // entered.
        if (module->findSymbol ("ModuleExit") == nullptr)
            throw Error (module->library + " does not export ModuleExit");

        auto getFactory = reinterpret_cast<FactoryFunction> (module->findSymbol ("GetPluginFactory"));

        if (getFactory == nullptr)
            throw Error (module->library + " does not export GetPluginFactory");

        if (! entry (module->handle))
            throw Error ("ModuleEntry of " + module->library + " returned false");

        // Set as soon as the entry succeeded and before the factory is asked for, so that a null
        // factory still leads to ModuleExit.
        module->entered = true;
        module->mainFactory = owned (getFactory());

        if (module->mainFactory == nullptr)
            throw Error ("GetPluginFactory of " + module->library + " returned null");

        return module;
    }

    Module::~Module()
    {
        // The factory's code lives in the library, so its reference has to go before ModuleExit
        // and dlclose.
        mainFactory = nullptr;

        // A ModuleEntry that returned false or never ran gets no matching exit.
        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()> (findSymbol ("ModuleExit")))
                exit();

        if (handle != nullptr)
            ::dlclose (handle);
    }

    void* Module::findSymbol (const char* name) const noexcept
    {
        return handle != nullptr ? ::dlsym (handle, name) : nullptr;
    }

    // Asks the library anew instead of returning the stored factory, and gives an empty pointer if
    // the symbol is missing. The caller must release the result before this Module is destroyed,
    // because dlclose may unmap its code.
    Ptr<IPluginFactory> Module::callGetPluginFactory() const
    {
        using FactoryFunction = IPluginFactory* (PLUGIN_API*) ();

        if (auto getFactory = reinterpret_cast<FactoryFunction> (findSymbol ("GetPluginFactory")))
            return owned (getFactory());

        return {};
    }

    FactoryInfo Module::factoryInfo() const
    {
        PFactoryInfo info;
        const auto result = mainFactory->getFactoryInfo (&info);

        if (result != kResultOk)
            throw Error ("getFactoryInfo: " + resultName (result));

        return { fromFixed (info.vendor), fromFixed (info.url), fromFixed (info.email), info.flags };
    }

    // Throws on the first class whose info fails, so a caller never sees a partial list.
    std::vector<ClassInfo> Module::classes() const
    {
        std::vector<ClassInfo> result;
        // Null when the factory lacks the newer interface; the loop then uses the basic call, and
        // the flags, subcategories, vendor and versions keep the defaults of ClassInfo.
        auto factory2 = queryInterface<IPluginFactory2> (mainFactory.get());
        const auto count = mainFactory->countClasses();

        for (int32 index = 0; index < count; ++index)
        {
            ClassInfo out;
            out.index = index;

            if (factory2 != nullptr)
            {
                PClassInfo2 info;
                const auto answer = factory2->getClassInfo2 (index, &info);

                if (answer != kResultOk)
                    throw Error ("getClassInfo2 (" + std::to_string (index) + "): " + resultName (answer));

                out.cid = toClassId (info.cid);
                out.cardinality = info.cardinality;
                out.category = fromFixed (info.category);
                out.name = fromFixed (info.name);
                out.classFlags = info.classFlags;
                out.subCategories = fromFixed (info.subCategories);
                out.vendor = fromFixed (info.vendor);
                out.version = fromFixed (info.version);
                out.sdkVersion = fromFixed (info.sdkVersion);
            }
            else
            {
                PClassInfo info;
                const auto answer = mainFactory->getClassInfo (index, &info);

                if (answer != kResultOk)
                    throw Error ("getClassInfo (" + std::to_string (index) + "): " + resultName (answer));

                out.cid = toClassId (info.cid);
                out.cardinality = info.cardinality;
                out.category = fromFixed (info.category);
                out.name = fromFixed (info.name);
            }

            result.push_back (std::move (out));
        }

        return result;
    }
}
