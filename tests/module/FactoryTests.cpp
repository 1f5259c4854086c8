/*
 * Checks what the module's factory reports about itself and its classes, and that the objects it
 * creates answer for the expected interfaces. One table of expected classes drives the tests: its
 * row number is also the class index passed to the factory, and its IDs are what the tests hand to
 * createInstance. Information calls are compared field by field against literals, so a changed
 * name, version or ID fails here. Objects that come back as raw pointers are passed to an owning
 * pointer, so their references are given up when the test ends.
 */
#include "ModuleTestSupport.h"

#include <cstring>

using namespace Steinberg;
using namespace moduletest;

namespace
{
    // Four characters packed into one 32-bit word, first character in the highest byte: "Tirv" is
    // 0x54697276. These two words form the second half of each class ID below.
    constexpr auto manufacturer = fourCC ("Tirv");
    constexpr auto plugin = fourCC ("Vosr");

    struct ExpectedClass
    {
        const char* category;
        const char* subCategories;
        vst3host::ClassId cid;
    };

    // Order matters: row i must describe the factory's class i, and other tests pick row 0 as the
    // audio module, row 1 as its controller and row 2 as the compatibility class.
    const ExpectedClass expectedClasses[] {
        { "Audio Module Class",         "Fx", classId (0xABCDEF01, 0x9182FAEB, manufacturer, plugin) },
        { "Component Controller Class", "Fx", classId (0xABCDEF01, 0x1234ABCD, manufacturer, plugin) },
        { "Plugin Compatibility Class", "",   classId (0xABCDEF01, 0xC0DEF00D, manufacturer, plugin) },
    };

    // Widens char by char, which gives correct UTF-16 for ASCII input only.
    std::u16string utf16 (const char* ascii)
    {
        return std::u16string (ascii, ascii + std::strlen (ascii));
    }

    // Copies up to the first zero unit, so the text must be terminated. Comparing the resulting
    // strings compares contents, where comparing the arrays themselves would compare addresses.
    std::u16string utf16 (const char16* text)
    {
        return std::u16string (reinterpret_cast<const char16_t*> (text));
    }

    vst3host::Ptr<IPluginFactory3> factory3()
    {
        return vst3host::queryInterface<IPluginFactory3> (module()->factory());
    }
}

class Factory : public ModuleTest {};

TEST_F (Factory, InfoNamesTheVendorWithNoAddressesAndUnicodeFlag)
{
    PFactoryInfo info;
    ASSERT_EQ (module()->factory()->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "tirvolanchek");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    // The literal pins the number a host sees, which the symbolic comparison above would not do if
    // the header's constant changed.
    EXPECT_EQ (info.flags, 16);
}

TEST_F (Factory, EachGetPluginFactoryCallMakesANewFactoryWithOneReference)
{
    auto first = module()->callGetPluginFactory();
    auto second = module()->callGetPluginFactory();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // Both factories are still held here, so differing addresses prove two objects; had the first
    // been released, the second could have reused its address.
    EXPECT_NE (first.get(), second.get());
    EXPECT_NE (first.get(), module()->factory());

    for (auto* factory : { first.get(), second.get() })
    {
        // addRef returns the new count, so 2 means that exactly one reference existed before. The
        // release brings it back to 1 and leaves the pointer's own reference intact.
        EXPECT_EQ (factory->addRef(), 2u);
        EXPECT_EQ (factory->release(), 1u);

        PFactoryInfo info;
        ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
        EXPECT_STREQ (info.vendor, "tirvolanchek");
        EXPECT_EQ (factory->countClasses(), 3);
    }
}

TEST_F (Factory, OffersTheThreeFactoryInterfaces)
{
    auto* factory = module()->factory();
    EXPECT_NE (vst3host::queryInterface<IPluginFactory2> (factory), nullptr);
    EXPECT_NE (vst3host::queryInterface<IPluginFactory3> (factory), nullptr);
    EXPECT_EQ (factory->countClasses(), 3);
}

//==============================================================================
class FactoryClass : public ModuleTest, public ::testing::WithParamInterface<int32> {};

TEST_P (FactoryClass, ClassInfoGivesTheSameValuesInAllThreeForms)
{
    const auto index = GetParam();
    const auto& expected = expectedClasses[index];

    PClassInfo info;
    ASSERT_EQ (module()->factory()->getClassInfo (index, &info), kResultOk);
    EXPECT_EQ (vst3host::toClassId (info.cid), expected.cid);
    EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
    // 2147483647 is 0x7FFFFFFF, the largest int32.
    EXPECT_EQ (info.cardinality, 2147483647);
    EXPECT_STREQ (info.category, expected.category);
    EXPECT_STREQ (info.name, "vostrel");

    PClassInfo2 info2;
    ASSERT_EQ (factory3()->getClassInfo2 (index, &info2), kResultOk);
    EXPECT_EQ (vst3host::toClassId (info2.cid), expected.cid);
    EXPECT_EQ (info2.cardinality, 2147483647);
    EXPECT_STREQ (info2.category, expected.category);
    EXPECT_STREQ (info2.name, "vostrel");
    EXPECT_EQ (info2.classFlags, 0u);
    EXPECT_STREQ (info2.subCategories, expected.subCategories);
    EXPECT_STREQ (info2.vendor, "tirvolanchek");
    EXPECT_STREQ (info2.version, "0.1.0");
    EXPECT_STREQ (info2.sdkVersion, "VST 3.7.2");

    PClassInfoW infoW;
    ASSERT_EQ (factory3()->getClassInfoUnicode (index, &infoW), kResultOk);
    EXPECT_EQ (vst3host::toClassId (infoW.cid), expected.cid);
    EXPECT_EQ (infoW.cardinality, 2147483647);
    // Category and subcategories stay 8-bit strings even in the Unicode form; name, vendor and the
    // versions are 16-bit and go through utf16.
    EXPECT_STREQ (infoW.category, expected.category);
    EXPECT_EQ (utf16 (infoW.name), utf16 ("vostrel"));
    EXPECT_EQ (infoW.classFlags, 0u);
    EXPECT_STREQ (infoW.subCategories, expected.subCategories);
    EXPECT_EQ (utf16 (infoW.vendor), utf16 ("tirvolanchek"));
    EXPECT_EQ (utf16 (infoW.version), utf16 ("0.1.0"));
    EXPECT_EQ (utf16 (infoW.sdkVersion), utf16 ("VST 3.7.2"));
}

// One value for each row of expectedClasses; a row added there is tested only once its index is
// added here.
INSTANTIATE_TEST_SUITE_P (InHostOrder, FactoryClass, ::testing::Values (0, 1, 2));

TEST_F (Factory, ClassIdsShareTheManufacturerAndPluginCodes)
{
    const std::uint8_t codes[] { 0x54, 0x69, 0x72, 0x76, 0x56, 0x6F, 0x73, 0x72 };

    // Offset 8 skips the two leading 32-bit words of the ID, leaving the eight bytes of the
    // manufacturer and plug-in codes.
    for (const auto& expected : expectedClasses)
        EXPECT_EQ (std::memcmp (expected.cid.data() + 8, codes, sizeof (codes)), 0);

    // The audio module's ID in storage order, byte by byte.
    const vst3host::ClassId audioModule { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                          0x54, 0x69, 0x72, 0x76, 0x56, 0x6F, 0x73, 0x72 };
    // Fixes the byte order too: the word 0xABCDEF01 must be stored as AB CD EF 01, highest byte
    // first.
    EXPECT_EQ (expectedClasses[0].cid, audioModule);
}

//==============================================================================
class Compatibility : public ModuleTest
{
protected:
    vst3host::Ptr<IPluginCompatibility> create()
    {
        void* obj = nullptr;
        const auto result = module()->factory()->createInstance (reinterpret_cast<FIDString> (expectedClasses[2].cid.data()),
                                                                 IPluginCompatibility::iid, &obj);
        // A fatal ASSERT can't be used in a function that returns a value, so a failure is only
        // recorded here and the caller checks the pointer for null.
        EXPECT_EQ (result, kResultOk);
        return owned (static_cast<IPluginCompatibility*> (obj));
    }
};

TEST_F (Compatibility, DescriptionIsAnEmptyJsonArrayInOneWrite)
{
    auto compatibility = create();
    ASSERT_NE (compatibility, nullptr);

    // Every call writes it anew.
    for (int call = 0; call < 2; ++call)
    {
        // A new stream for each call, so the bytes and the write count belong to that call alone.
        vst3host::MemoryStream stream;
        EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
        // 0x5B and 0x5D are "[" and "]", with no terminating zero written after them.
        EXPECT_EQ (stream.data(), (std::vector<std::uint8_t> { 0x5B, 0x5D }));
        EXPECT_EQ (stream.writeCalls(), 1);
    }
}

TEST_F (Factory, AudioModuleNamesItsControllerClass)
{
    void* obj = nullptr;
    ASSERT_EQ (module()->factory()->createInstance (reinterpret_cast<FIDString> (expectedClasses[0].cid.data()),
                                                    Vst::IComponent::iid, &obj),
               kResultOk);
    auto component = owned (static_cast<Vst::IComponent*> (obj));

    TUID controller {};
    EXPECT_EQ (component->getControllerClassId (controller), kResultOk);
    // A host passes this ID back to the factory to create the controller, so it must equal the ID
    // listed in row 1.
    EXPECT_EQ (vst3host::toClassId (controller), expectedClasses[1].cid);
}

TEST_F (Factory, ClassAndInterfaceIdsAreReadAtAnyAlignment)
{
    // A host's IDs are byte strings, often inside larger records; reading them as 64-bit words
    // is undefined at an odd address, which the sanitizer tree reports.
    struct Case { const vst3host::ClassId& cid; const FUID& primary; std::vector<const FUID*> others; };

    // The primary interface is requested at creation, the others by queryInterface on the created
    // object, so both entry points read unaligned IDs.
    const Case cases[] {
        { expectedClasses[0].cid, Vst::IComponent::iid,
          { &FUnknown::iid, &IPluginBase::iid, &Vst::IAudioProcessor::iid, &Vst::IUnitInfo::iid, &Vst::IConnectionPoint::iid } },
        { expectedClasses[1].cid, Vst::IEditController::iid,
          { &FUnknown::iid, &IPluginBase::iid, &Vst::IEditController2::iid, &Vst::IUnitInfo::iid, &Vst::IConnectionPoint::iid } },
        { expectedClasses[2].cid, IPluginCompatibility::iid, { &FUnknown::iid } },
    };

    // Copies the 16 ID bytes to offset 1 and returns a pointer into the storage, which is valid
    // only until the same storage is filled again.
    const auto atOddAddress = [] (auto& storage, const void* id) -> FIDString
    {
        std::memcpy (storage.data() + 1, id, sizeof (TUID));
        return reinterpret_cast<FIDString> (storage.data() + 1);
    };

    // The alignment makes data() a multiple of 8, so data() + 1 is certain to be odd. Each array
    // has one spare byte for that shift, and there are two because createInstance reads both IDs
    // in one call.
    alignas (8) std::array<char, sizeof (TUID) + 1> cidBytes {}, iidBytes {};

    for (const auto& c : cases)
    {
        // The first four bytes are the same in all three IDs; byte 4 is the first that differs
        // (0x91, 0x12, 0xC0), so it tells which case failed.
        SCOPED_TRACE (c.cid.data()[4]);
        FUnknown* object = nullptr;
        ASSERT_EQ (module()->factory()->createInstance (atOddAddress (cidBytes, c.cid.data()), atOddAddress (iidBytes, c.primary.toTUID()),
                                                        reinterpret_cast<void**> (&object)),
                   kResultOk);
        // Keeps the object alive while the loop below queries it through the raw pointer.
        auto owner = owned (object);

        for (const auto* iid : c.others)
        {
            FUnknown* face = nullptr;
            EXPECT_EQ (object->queryInterface (atOddAddress (iidBytes, iid->toTUID()), reinterpret_cast<void**> (&face)), kResultOk);
            // The temporary gives up the reference that queryInterface added as soon as the
            // statement ends, leaving only the owner's.
            owned (face);
        }
    }
}
