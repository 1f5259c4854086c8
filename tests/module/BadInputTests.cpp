/*
 * Calls the module's factory and a plugin instance with arguments out of range, null pointers,
 * unknown ids and repeated or early lifecycle calls, and checks the result code of each. The
 * BadInput tests talk to the factory directly, or to an object it has just created. The
 * BadCallOrder tests disturb the instance of their fixture and then process a block through it, to
 * show that it still works afterwards.
 */
#include "ModuleTestSupport.h"

#include <cstring>
#include <limits>

using namespace Steinberg;
using namespace moduletest;

namespace
{
    // The three ids differ only in their second word, so that word alone selects the class.
    const auto audioModuleClass = classId (0xABCDEF01, 0x9182FAEB, fourCC ("Tirv"), fourCC ("Vosr"));
    const auto controllerClass = classId (0xABCDEF01, 0x1234ABCD, fourCC ("Tirv"), fourCC ("Vosr"));
    const auto compatibilityClass = classId (0xABCDEF01, 0xC0DEF00D, fourCC ("Tirv"), fourCC ("Vosr"));

    // Returns a pointer to the id's own bytes, not a copy, so the id must outlive its use. The
    // bytes are binary and may contain zeros; they are no C string.
    FIDString asFid (const vst3host::ClassId& id)    { return reinterpret_cast<FIDString> (id.data()); }

    // getClassInfoUnicode is declared in IPluginFactory3, hence the query. The result can be null,
    // so callers assert on it before use.
    vst3host::Ptr<IPluginFactory3> factory3()
    {
        return vst3host::queryInterface<IPluginFactory3> (module()->factory());
    }
}

class BadInput : public ModuleTest {};

TEST_F (BadInput, ClassIndicesOutOfRangeAreInvalidArguments)
{
    auto factory = factory3();
    ASSERT_NE (factory, nullptr);

    // 3 is the first index past the end, as the valid ones are 0 to 2. The negative values would
    // slip past a check of the upper bound alone.
    for (const int32 index : { -1, 3, 1000, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max() })
    {
        SCOPED_TRACE (index);
        PClassInfo info;
        PClassInfo2 info2;
        PClassInfoW infoW;
        EXPECT_EQ (factory->getClassInfo (index, &info), kInvalidArgument);
        EXPECT_EQ (factory->getClassInfo2 (index, &info2), kInvalidArgument);
        EXPECT_EQ (factory->getClassInfoUnicode (index, &infoW), kInvalidArgument);
    }
}

TEST_F (BadInput, NullInfoPointersAreInvalidArguments)
{
    auto factory = factory3();
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->getFactoryInfo (nullptr), kInvalidArgument);

    // These indices are valid, so the null pointer is the only reason left to refuse.
    for (int32 index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (index);
        EXPECT_EQ (factory->getClassInfo (index, nullptr), kInvalidArgument);
        EXPECT_EQ (factory->getClassInfo2 (index, nullptr), kInvalidArgument);
        EXPECT_EQ (factory->getClassInfoUnicode (index, nullptr), kInvalidArgument);
    }
}

TEST_F (BadInput, CreateInstanceRefusesWhatItCannotMake)
{
    auto* factory = module()->factory();
    const auto unknownClass = classId (0x01234567, 0x89ABCDEF, 0x01234567, 0x89ABCDEF);
    const vst3host::ClassId zero {};
    const auto unknownInterface = classId (0xDEADBEEF, 0x0BADF00D, 0xFEEDFACE, 0xCAFEBABE);

    struct Case
    {
        const char* what;
        FIDString cid;
        FIDString iid;
        tresult expected;
    };

    // Null arguments are invalid, while ids that are merely unknown give kNoInterface. The
    // all-zero id is treated differently by position: as a class it is just unknown, as an
    // interface it is an invalid argument. The last case asks for a real interface that belongs to
    // another class.
    const Case cases[] {
        { "unknown class",                     asFid (unknownClass),       Vst::IComponent::iid,      kNoInterface },
        { "all-zero class",                    asFid (zero),               FUnknown::iid,             kNoInterface },
        { "null class",                        nullptr,                    FUnknown::iid,             kInvalidArgument },
        { "null interface",                    asFid (audioModuleClass),   nullptr,                   kInvalidArgument },
        { "all-zero interface, audio module",  asFid (audioModuleClass),   asFid (zero),              kInvalidArgument },
        { "all-zero interface, controller",    asFid (controllerClass),    asFid (zero),              kInvalidArgument },
        { "all-zero interface, compatibility", asFid (compatibilityClass), asFid (zero),              kInvalidArgument },
        { "unknown interface, audio module",   asFid (audioModuleClass),   asFid (unknownInterface),  kNoInterface },
        { "unknown interface, controller",     asFid (controllerClass),    asFid (unknownInterface),  kNoInterface },
        { "unknown interface, compatibility",  asFid (compatibilityClass), asFid (unknownInterface),  kNoInterface },
        { "controller asked for the component interface", asFid (controllerClass), Vst::IComponent::iid, kNoInterface },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starts as a non-null marker that is never dereferenced, so finding null afterwards
        // proves that the refused call cleared it.
        void* obj = reinterpret_cast<void*> (0x1);
        EXPECT_EQ (factory->createInstance (c.cid, c.iid, &obj), c.expected);
        EXPECT_EQ (obj, nullptr);
    }

    // Class and interface are valid here, which leaves the null result pointer as the cause. These
    // calls stand outside the table because there is no object pointer to check.
    EXPECT_EQ (factory->createInstance (asFid (audioModuleClass), Vst::IComponent::iid, nullptr), kInvalidArgument);
    EXPECT_EQ (factory->createInstance (asFid (compatibilityClass), IPluginCompatibility::iid, nullptr), kInvalidArgument);
}

TEST_F (BadInput, CompatibilityDescriptionIntoNoStreamIsAnInvalidArgument)
{
    void* obj = nullptr;
    ASSERT_EQ (module()->factory()->createInstance (asFid (compatibilityClass), IPluginCompatibility::iid, &obj), kResultOk);
    // The cast from void* is right only because the same interface id was requested above.
    auto compatibility = owned (static_cast<IPluginCompatibility*> (obj));

    EXPECT_EQ (compatibility->getCompatibilityJSON (nullptr), kInvalidArgument);

    // The object still works afterwards.
    vst3host::MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (stream.data(), (std::vector<std::uint8_t> { 0x5B, 0x5D }));
}

//==============================================================================
class BadCallOrder : public InstanceTest
{
protected:
    // Leaves the instance inactive again, so a test can call it repeatedly. It checks the result
    // code, not the samples.
    void expectStillProcesses()
    {
        std::vector<float> in (64, 0.25f), outLeft (64), outRight (64);
        instance->activate (44100.0, 64);
        // EXPECT rather than ASSERT, so that deactivate runs even if processing fails.
        EXPECT_EQ (instance->process (64, { in.data(), in.data() }, { outLeft.data(), outRight.data() }), kResultOk);
        instance->deactivate();
    }
};

TEST_F (BadCallOrder, RepeatedInitializeAndTerminateAreAnswered)
{
    auto* component = instance->component();
    auto* controller = instance->controller();
    auto& host = instance->hostApplication();

    // A second initialize on a set-up object may be refused, but must be answered.
    const auto isAnswer = [] (tresult r) { return r == kResultOk || r == kResultFalse; };
    EXPECT_PRED1 (isAnswer, component->initialize (&host));
    EXPECT_PRED1 (isAnswer, controller->initialize (&host));
    expectStillProcesses();

    // The first terminate must succeed, the repeated one need only be answered. After that a full
    // initialize must succeed again; the controller stays initialised throughout.
    EXPECT_EQ (component->terminate(), kResultOk);
    EXPECT_PRED1 (isAnswer, component->terminate());
    EXPECT_EQ (component->initialize (&host), kResultOk);
    expectStillProcesses();
}

// The test activates the component before it has given any sample rate or block size. Only the
// second setActive (false), which changes nothing, may return kResultFalse.
TEST_F (BadCallOrder, SetActiveWithoutSetupProcessingUsesTheDefaultSetup)
{
    auto* component = instance->component();
    EXPECT_EQ (component->setActive (true), kResultOk);
    EXPECT_EQ (component->setActive (false), kResultOk);
    EXPECT_PRED1 ([] (tresult r) { return r == kResultOk || r == kResultFalse; }, component->setActive (false));
    expectStillProcesses();
}
