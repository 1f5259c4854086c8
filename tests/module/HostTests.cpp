/*
 * Tests the small VST3 host that the other module tests rely on, so that a failure there can be
 * put down to the plug-in. Errors must name the file or class concerned, and the run loop must
 * call handlers while they are registered and stop once they are not. The run loop is one shared
 * object, so a test has to take its handlers out again before they go out of scope. The remaining
 * tests cover the plug-in's editor view, host messages with their attributes, and the memory
 * stream.
 */
#include "ModuleTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

using namespace Steinberg;
using namespace moduletest;

class Host : public ModuleTest {};

TEST_F (Host, LoadErrorsNameTheFileAndTheProblem)
{
    struct Case
    {
        std::string path;
        std::string expected;
    };

    // The expected texts are only searched for within the message, which may go on with the
    // loader's own wording. The second path is an existing directory that is not a bundle, so it
    // fails one step later than the first, at the library inside.
    const Case cases[] {
        { "/nonexistent/missing.vst3",   "no VST3 bundle at /nonexistent/missing.vst3" },
        { "/tmp",                        "cannot load /tmp/Contents/" },
        { "/nonexistent/libmissing.so",  "cannot load /nonexistent/libmissing.so" },
        // A real library without a module's entry points.
        { "libm.so.6",                   "libm.so.6 does not export ModuleEntry" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);

        try
        {
            vst3host::Module::load (c.path);
            // Reached only if load() did not throw. The failure is recorded without leaving the
            // loop, so the other paths are still tried.
            ADD_FAILURE() << "loaded";
        }
        catch (const vst3host::Error& error)
        {
            EXPECT_NE (std::string (error.what()).find (c.expected), std::string::npos) << error.what();
        }
    }
}

TEST_F (Host, InstanceCreationNamesARefusedClass)
{
    const auto notAClass = classId (1, 2, 3, 4);

    try
    {
        vst3host::PluginInstance::create (module(), notAClass);
        ADD_FAILURE() << "created";
    }
    catch (const vst3host::Error& error)
    {
        EXPECT_NE (std::string (error.what()).find ("kNoInterface"), std::string::npos) << error.what();
    }
}

namespace
{
    // Lives on the stack and does not count references, so it must be unregistered from the run
    // loop before it is destroyed.
    struct Counting final : public Linux::IEventHandler, public Linux::ITimerHandler
    {
        tresult PLUGIN_API queryInterface (const TUID, void**) override    { return kNoInterface; }
        uint32 PLUGIN_API addRef() override                                { return 1; }
        uint32 PLUGIN_API release() override                               { return 1; }

        void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
        {
            char byte;
            // Takes just one byte per call, so the descriptor stays readable while more are
            // waiting and the number of calls tells how many bytes were dispatched.
            [[maybe_unused]] const auto n = ::read (fd, &byte, 1);
            ++fdCalls;

            // Changes the loop's list of handlers while the loop is calling one of them, which the
            // loop has to survive.
            if (unregisterOnCall)
                vst3host::RunLoop::get().unregisterEventHandler (this);
        }

        void PLUGIN_API onTimer() override    { ++timerCalls; }

        int fdCalls = 0, timerCalls = 0;
        bool unregisterOnCall = false;
    };
}

TEST_F (Host, RunLoopDispatchesReadyDescriptorsAndDueTimersUntilUnregistered)
{
    auto& loop = vst3host::RunLoop::get();
    int fds[2];
    ASSERT_EQ (::pipe (fds), 0);

    Counting handler;
    ASSERT_EQ (loop.registerEventHandler (&handler, fds[0]), kResultTrue);
    ASSERT_EQ (loop.registerTimer (&handler, 10), kResultTrue);

    // The pipe is still empty, so the descriptor is not ready.
    loop.pump (0);
    EXPECT_EQ (handler.fdCalls, 0);

    ASSERT_EQ (::write (fds[1], "ab", 2), 2);
    // Two bytes need two calls, and the timer must fire repeatedly, not just once. The limit of
    // 2000 only bounds a failing run.
    EXPECT_TRUE (loop.pumpUntil ([&] { return handler.fdCalls == 2 && handler.timerCalls >= 2; }, 2000));

    // A handler that unregisters itself from its callback is not called again.
    handler.unregisterOnCall = true;
    ASSERT_EQ (::write (fds[1], "cd", 2), 2);
    // Several dispatches with the descriptor still readable: a handler still registered would be called again.
    loop.pump (20);
    // The count goes from 2 to 3: "c" was read, and "d" still waits in the pipe.
    EXPECT_EQ (handler.fdCalls, 3);
    EXPECT_EQ (loop.numEventHandlers(), 0u);

    ASSERT_EQ (loop.unregisterTimer (&handler), kResultTrue);
    const auto timerCalls = handler.timerCalls;
    // Three of its intervals, in which it must not fire.
    loop.pump (30);
    EXPECT_EQ (handler.timerCalls, timerCalls);
    EXPECT_EQ (loop.numTimers(), 0u);

    EXPECT_EQ (loop.registerEventHandler (nullptr, fds[0]), kInvalidArgument);
    EXPECT_EQ (loop.registerTimer (&handler, 0), kInvalidArgument);
    ::close (fds[0]);
    ::close (fds[1]);
}

TEST_F (Host, FrameOffersTheRunLoop)
{
    vst3host::PlugFrame frame;
    auto loop = vst3host::queryInterface<Linux::IRunLoop> (&frame);
    // The frame must hand out the shared loop itself, since handlers registered with any other
    // would never be pumped.
    EXPECT_EQ (loop.get(), static_cast<Linux::IRunLoop*> (&vst3host::RunLoop::get()));
}

class HostView : public InstanceTest {};

TEST_F (HostView, EditorViewTakesTheFrameAndOffersX11)
{
    auto view = instance->createView();
    EXPECT_TRUE (view->supportsX11());
    const auto size = view->size();
    EXPECT_GT (size.getWidth(), 0);
    EXPECT_GT (size.getHeight(), 0);
}

TEST_F (Host, HostContextMakesMessagesWithAttributes)
{
    vst3host::HostApplication host;
    // createInstance() takes its IDs as non-const arrays, so the constant interface IDs are copied
    // first. The unknown ID stays all zeros.
    TUID messageId, attributesId, unknownId {};
    std::memcpy (messageId, Vst::IMessage::iid, sizeof (TUID));
    std::memcpy (attributesId, Vst::IAttributeList::iid, sizeof (TUID));

    void* obj = nullptr;
    ASSERT_EQ (host.createInstance (messageId, messageId, &obj), kResultOk);
    // owned() takes over the reference that createInstance() returned without adding one, so the
    // message is freed at the end of the test.
    auto message = owned (static_cast<Vst::IMessage*> (obj));
    message->setMessageID ("JuceVST3EditController");
    EXPECT_STREQ (message->getMessageID(), "JuceVST3EditController");

    auto* attributes = message->getAttributes();
    ASSERT_NE (attributes, nullptr);
    int64 value = 0;
    EXPECT_EQ (attributes->getInt ("x", value), kResultFalse);
    EXPECT_EQ (attributes->setInt ("x", -42), kResultOk);
    EXPECT_EQ (attributes->getInt ("x", value), kResultOk);
    EXPECT_EQ (value, -42);
    double asFloat = 0;
    // Values keep their type: an integer stored under a key is not converted when it is read as a
    // float.
    EXPECT_EQ (attributes->getFloat ("x", asFloat), kResultFalse);

    obj = nullptr;
    ASSERT_EQ (host.createInstance (attributesId, attributesId, &obj), kResultOk);
    auto list = owned (static_cast<Vst::IAttributeList*> (obj));
    EXPECT_EQ (list->setFloat ("y", 0.5), kResultOk);

    // Starts as a non-null pointer so that the check below proves that a failed call clears it.
    obj = reinterpret_cast<void*> (0x1);
    EXPECT_EQ (host.createInstance (unknownId, messageId, &obj), kNoInterface);
    EXPECT_EQ (obj, nullptr);
}

TEST_F (Host, MemoryStreamReadsWhatWasWrittenAndStopsAtTheEnd)
{
    vst3host::MemoryStream stream;
    char text[] = "abcdef";
    int32 count = 0;
    ASSERT_EQ (stream.write (text, 6, &count), kResultOk);
    EXPECT_EQ (count, 6);

    int64 position = -1;
    // Two before the end of six bytes is position 4, where "ef" begins.
    EXPECT_EQ (stream.seek (-2, IBStream::kIBSeekEnd, &position), kResultOk);
    EXPECT_EQ (position, 4);

    char buffer[8] {};
    EXPECT_EQ (stream.read (buffer, 8, &count), kResultOk);
    // Eight bytes were asked for and two were left. A short read is a success, and so is the next
    // one, which returns 0 bytes at the end.
    EXPECT_EQ (count, 2);
    EXPECT_STREQ (buffer, "ef");
    EXPECT_EQ (stream.read (buffer, 8, &count), kResultOk);
    EXPECT_EQ (count, 0);

    EXPECT_EQ (stream.seek (-1, IBStream::kIBSeekSet, &position), kResultFalse);
    EXPECT_EQ (stream.seek (1, IBStream::kIBSeekSet, nullptr), kResultOk);
    // Writes "ab" over the bytes at positions 1 and 2: abcdef becomes aabdef, and the length stays
    // six.
    EXPECT_EQ (stream.write (text, 2, nullptr), kResultOk);
    EXPECT_EQ (stream.data(), (std::vector<std::uint8_t> { 'a', 'a', 'b', 'd', 'e', 'f' }));
    EXPECT_EQ (stream.read (buffer, -1, &count), kInvalidArgument);
    EXPECT_EQ (stream.writeCalls(), 2);
}
