#include "ModuleTestSupport.h"
#include "X11TestWindow.h"


#include <algorithm>
#include <filesystem>

#ifndef VOSTREL_ARTEFACTS_DIR
 #error "VOSTREL_ARTEFACTS_DIR must name the folder for the test run's pictures"
#endif

using namespace Steinberg;
using moduletest::vst3ParameterId;
using Edit = vst3host::ComponentHandler::Edit;

namespace
{
    constexpr int editorWidth = 720;
    constexpr int editorHeight = 320;

    constexpr std::uint32_t paper     = 0xfff6f5f2;
    constexpr std::uint32_t ink       = 0xff141414;
    constexpr std::uint32_t lightGrey = 0xffd8d5ce;

    int channel (std::uint32_t argb, int shift)    { return (int) ((argb >> shift) & 0xff); }

    bool near (std::uint32_t a, std::uint32_t b, int tolerance = 2)
    {
        for (const int shift : { 16, 8, 0 })
            if (std::abs (channel (a, shift) - channel (b, shift)) > tolerance)
                return false;

        return true;
    }

    // How far a pixel has gone from paper towards light grey, in the green channel.
    float ruleCoverage (std::uint32_t argb)
    {
        return (float) (channel (paper, 8) - channel (argb, 8)) / (float) (channel (paper, 8) - channel (lightGrey, 8));
    }

    std::string hex (std::uint32_t argb)
    {
        char text[12];
        std::snprintf (text, sizeof (text), "%08x", argb);
        return text;
    }

    // JUCE's X connection and ours share Xlib: an error on either would otherwise end the process.
    int xErrors = 0;

    int recordXError (::Display*, XErrorEvent* e)
    {
        ++xErrors;
        ADD_FAILURE() << "X error " << (int) e->error_code << " in request " << (int) e->request_code;
        return 0;
    }

    class EditorView : public moduletest::InstanceTest
    {
    protected:
        void SetUp() override
        {
            InstanceTest::SetUp();
            previousHandler = XSetErrorHandler (recordXError);
            window = std::make_unique<x11_test::TestWindow> (editorWidth, editorHeight);
            ASSERT_TRUE (window->isValid()) << "no X display";
        }

        void TearDown() override
        {
            view.reset();
            vst3host::pumpRunLoop (0);
            instance.reset();
            window.reset();
            XSetErrorHandler (previousHandler);
            EXPECT_EQ (xErrors, 0);
            moduletest::ModuleTest::TearDown();
        }

        void openView()
        {
            view = instance->createView();
            ASSERT_NE (view, nullptr);
        }

        void attach()
        {
            ASSERT_EQ (view->attach (window->id()), kResultOk);
            ASSERT_TRUE (waitUntilShown ([] (const x11_test::Screenshot&) { return true; }));
        }

        // Pumps the host's loop until the window shows the editor's paper and `alsoTrue` holds.
        bool waitUntilShown (const std::function<bool (const x11_test::Screenshot&)>& alsoTrue)
        {
            return vst3host::RunLoop::get().pumpUntil ([&]
            {
                const auto shot = window->capture (editorWidth, editorHeight);
                return near (shot.at (4, 4), paper) && near (shot.at (715, 315), paper) && alsoTrue (shot);
            }, 5000);
        }

        std::vector<Edit> editsFor (vst3host::ParamID id)
        {
            std::vector<Edit> result;

            for (const auto& e : instance->componentHandler().edits())
                if (e.id == id)
                    result.push_back (e);

            return result;
        }

        std::unique_ptr<x11_test::TestWindow> window;
        std::unique_ptr<vst3host::View> view;
        XErrorHandler previousHandler = nullptr;
    };

    // A bit button's square at (x + 1.5, 95 + 1.5), 21 by 21: a pixel well inside it.
    std::uint32_t bitSquare (const x11_test::Screenshot& shot, int bitNumber)
    {
        return shot.at (188 + 26 * (bitNumber - 1) + 3, 95 + 3);
    }
}

//==============================================================================
TEST_F (EditorView, IsAFixed720By320ViewForX11)
{
    openView();
    auto* plugView = view->get();

    EXPECT_EQ (plugView->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ (plugView->isPlatformTypeSupported (kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ (plugView->isPlatformTypeSupported (kPlatformTypeNSView), kResultFalse);
    EXPECT_EQ (plugView->canResize(), kResultFalse);

    ViewRect size;
    ASSERT_EQ (plugView->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), editorWidth);
    EXPECT_EQ (size.getHeight(), editorHeight);

    attach();

    // Every size the shell asked the host's window for is the editor's.
    const auto requests = view->frame().resizeRequests();
    ASSERT_FALSE (requests.empty());

    for (const auto& r : requests)
    {
        EXPECT_EQ (r.getWidth(), editorWidth);
        EXPECT_EQ (r.getHeight(), editorHeight);
    }

    // A host that wants another size asks first and is held to 720 by 320; it then sets that.
    for (const auto& wanted : { ViewRect (0, 0, 800, 400), ViewRect (10, 20, 300, 200), ViewRect (0, 0, 720, 320) })
    {
        auto checked = wanted;
        EXPECT_EQ (plugView->checkSizeConstraint (&checked), kResultTrue);
        EXPECT_EQ (checked.left, wanted.left);
        EXPECT_EQ (checked.top, wanted.top);
        EXPECT_EQ (checked.getWidth(), editorWidth);
        EXPECT_EQ (checked.getHeight(), editorHeight);

        EXPECT_EQ (plugView->onSize (&checked), kResultTrue);

        EXPECT_TRUE (vst3host::RunLoop::get().pumpUntil ([&]
        {
            const auto now = view->size();
            return now.getWidth() == editorWidth && now.getHeight() == editorHeight;
        }, 5000));
    }
}

TEST_F (EditorView, AttachedEditorShowsThePaletteAndLeavesAScreenshot)
{
    openView();
    attach();
    EXPECT_EQ (window->numChildren(), 1);

    const auto shot = window->capture (editorWidth, editorHeight);

    const auto artefacts = std::filesystem::path (VOSTREL_ARTEFACTS_DIR);
    std::filesystem::create_directories (artefacts);
    EXPECT_TRUE (shot.writePng ((artefacts / "editor.png").string()));

    // Paper in the margins, right of row 2 and below it.
    for (const auto& [x, y] : { std::pair (2, 2), { 717, 2 }, { 12, 160 }, { 690, 230 }, { 360, 310 }, { 360, 55 } })
        EXPECT_EQ (hex (shot.at (x, y)), hex (paper)) << x << ", " << y;

    // The rule: one light grey pixel's worth over rows 47 and 48, from x 24 to 696.
    for (const int x : { 24, 360, 695 })
        EXPECT_NEAR (ruleCoverage (shot.at (x, 47)) + ruleCoverage (shot.at (x, 48)), 1.0f, 0.06f) << x;

    for (const int x : { 23, 696 })
        EXPECT_EQ (hex (shot.at (x, 48)), hex (paper)) << x;

    // Bit buttons at their default "on": ink squares in a margin of paper.
    for (int bit = 1; bit <= 8; ++bit)
        EXPECT_EQ (hex (bitSquare (shot, bit)), hex (ink)) << "bit " << bit;

    EXPECT_EQ (hex (shot.at (188, 95)), hex (paper));
}

TEST_F (EditorView, AClickOnABitButtonReachesTheHostAsOneGesture)
{
    openView();
    attach();
    instance->componentHandler().clear();

    // The centre of bit 1's 24 by 24 button at (188, 95); the window sits at the screen's origin.
    ASSERT_TRUE (window->click (188 + 12, 95 + 12)) << "no XTest extension";

    const auto bit1 = vst3ParameterId ("bit1");
    ASSERT_TRUE (vst3host::RunLoop::get().pumpUntil ([&]
    {
        const auto edits = editsFor (bit1);
        return ! edits.empty() && edits.back().kind == Edit::Kind::end;
    }, 5000));

    const auto edits = editsFor (bit1);
    ASSERT_EQ (edits.size(), 3u);
    EXPECT_EQ (edits[0].kind, Edit::Kind::begin);
    EXPECT_EQ (edits[1].kind, Edit::Kind::perform);
    EXPECT_DOUBLE_EQ (edits[1].value, 0.5);
    EXPECT_EQ (edits[2].kind, Edit::Kind::end);
    EXPECT_EQ (instance->componentHandler().edits().size(), 3u);

    // The button now shows "mute".
    EXPECT_TRUE (waitUntilShown ([] (const x11_test::Screenshot& s) { return near (bitSquare (s, 1), lightGrey); }));
}

// Through the server: the view goes while the button is held on a knob, and the release reaches
// no window of the plug-in.
TEST_F (EditorView, ClosedDuringAKnobDragEndsTheHostsEditAndTheNextViewTakesItsFirstClick)
{
    openView();
    attach();
    instance->componentHandler().clear();

    // The centre of the "drive" knob, 72 by 90 at (24, 62), then 30 pixels up.
    const auto drive = vst3ParameterId ("drive");
    ASSERT_TRUE (window->press (24 + 36, 62 + 45)) << "no XTest extension";
    ASSERT_TRUE (window->moveTo (24 + 36, 62 + 15));
    ASSERT_TRUE (vst3host::RunLoop::get().pumpUntil ([&]
    {
        const auto edits = editsFor (drive);
        return ! edits.empty() && edits.back().kind == Edit::Kind::perform;
    }, 5000));

    ASSERT_EQ (view->remove(), kResultOk);
    ASSERT_TRUE (window->release());

    const auto edits = editsFor (drive);
    const auto count = [&] (Edit::Kind kind)
    {
        return std::count_if (edits.begin(), edits.end(), [kind] (const Edit& e) { return e.kind == kind; });
    };

    EXPECT_EQ (count (Edit::Kind::begin), 1);
    EXPECT_EQ (count (Edit::Kind::end), 1);
    EXPECT_EQ (edits.front().kind, Edit::Kind::begin);
    EXPECT_EQ (edits.back().kind, Edit::Kind::end);
    EXPECT_EQ (instance->componentHandler().edits().size(), edits.size());

    attach();
    instance->componentHandler().clear();

    // With no button down, a move across the "rate" knob, 72 by 90 at (106, 62), turns nothing;
    // then the first click on bit 1 is one gesture, as on a new view.
    ASSERT_TRUE (window->moveTo (106 + 36, 62 + 45));
    ASSERT_TRUE (window->moveTo (106 + 36, 62 + 15));
    ASSERT_TRUE (window->click (188 + 12, 95 + 12));

    const auto bit1 = vst3ParameterId ("bit1");
    EXPECT_TRUE (vst3host::RunLoop::get().pumpUntil ([&]
    {
        const auto bitEdits = editsFor (bit1);
        return ! bitEdits.empty() && bitEdits.back().kind == Edit::Kind::end;
    }, 5000)) << "the first click on the next view was lost";

    EXPECT_EQ (editsFor (bit1).size(), 3u);
    EXPECT_EQ (instance->componentHandler().edits().size(), editsFor (bit1).size());
}

TEST_F (EditorView, FollowsAutomationWithNothingSentBack)
{
    openView();
    attach();
    instance->componentHandler().clear();

    // Automation arrives with an audio block, on the processing call.
    instance->activate (48000.0, 64);
    std::vector<float> left (64), right (64);
    std::vector<float*> channels { left.data(), right.data() };
    vst3host::ParameterChanges changes;
    changes.add (vst3ParameterId ("bit2"), 0, 1.0);
    ASSERT_EQ (instance->process (64, channels, channels, &changes), kResultOk);

    // "invert" is an ink outline around paper.
    EXPECT_TRUE (waitUntilShown ([] (const x11_test::Screenshot& s)
    {
        return near (bitSquare (s, 2), paper) && near (s.at (214 + 2, 95 + 12), ink);
    }));

    for (const auto& e : instance->componentHandler().edits())
        EXPECT_NE (e.kind, Edit::Kind::begin) << "the editor sent an edit for " << e.id;

    instance->deactivate();
}

TEST_F (EditorView, RemovedAndAttachedAgainShowsANewEditorWithTheCurrentValues)
{
    openView();
    attach();

    ASSERT_EQ (view->remove(), kResultOk);
    EXPECT_TRUE (vst3host::RunLoop::get().pumpUntil ([&] { return window->numChildren() == 0; }, 5000));

    // Changed while no editor exists: the next one must show it.
    ASSERT_EQ (instance->setNormalisedValue (vst3ParameterId ("bit3"), 0.5), kResultOk);

    attach();
    EXPECT_EQ (window->numChildren(), 1);
    EXPECT_TRUE (waitUntilShown ([] (const x11_test::Screenshot& s) { return near (bitSquare (s, 3), lightGrey); }));

    const auto size = view->size();
    EXPECT_EQ (size.getWidth(), editorWidth);
    EXPECT_EQ (size.getHeight(), editorHeight);

    // And once more, released without an explicit removal (the view's owner removes it).
    ASSERT_EQ (view->remove(), kResultOk);
    attach();
    view.reset();
    EXPECT_TRUE (vst3host::RunLoop::get().pumpUntil ([&] { return window->numChildren() == 0; }, 5000));
}
