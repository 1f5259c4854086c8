#include "EditorTestSupport.h"

#include <cmath>

using namespace editor_test;
using namespace processortest;

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr float startAngle = 1.2f * pi;
    constexpr float endAngle = 2.8f * pi;

    // The point at distance d from (cx, cy) along an angle measured clockwise from twelve o'clock.
    juce::Point<float> along (juce::Point<float> centre, float d, float angle)
    {
        return { centre.x + d * std::sin (angle), centre.y - d * std::cos (angle) };
    }

    juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p, int scale)
    {
        return image.getPixelAt ((int) std::floor (p.x * (float) scale), (int) std::floor (p.y * (float) scale));
    }

    // The pixels of `region` that differ from `background`.
    struct Marks
    {
        juce::Rectangle<int> box;
        juce::Colour extreme;       // the one furthest from the background
        float maxCoverage = 0.0f;
        bool allBlends = true;
        int count = 0;
    };

    Marks findMarks (const juce::Image& image, juce::Rectangle<int> region, juce::Colour background, juce::Colour foreground)
    {
        Marks m;

        for (int y = region.getY(); y < region.getBottom(); ++y)
        {
            for (int x = region.getX(); x < region.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);

                if (sameColour (c, background, 1))
                    continue;

                m.box = m.count == 0 ? juce::Rectangle<int> (x, y, 1, 1)
                                     : m.box.getUnion ({ x, y, 1, 1 });
                ++m.count;
                m.allBlends = m.allBlends && isBlendOf (c, background, foreground);

                const auto t = coverage (c, background, foreground);

                if (t > m.maxCoverage)
                {
                    m.maxCoverage = t;
                    m.extreme = c;
                }
            }
        }

        return m;
    }

    class EditorPictureTest : public ::testing::Test
    {
    protected:
        juce::Image paintEditor()
        {
            const EditorPtr editor (processor.createEditorIfNeeded());
            return paintOnto (*editor, juce::Colours::magenta);
        }

        VostrelProcessor processor;
    };
}

//==============================================================================
TEST_F (EditorPictureTest, BackgroundIsPaperInTheMarginsAndRightOfRowTwo)
{
    const auto image = paintEditor();
    const juce::Point<int> paperPoints[] {
        { 0, 0 }, { 719, 0 }, { 0, 319 }, { 719, 319 },   // corners
        { 360, 8 }, { 360, 55 },                          // above the header, between rule and row 1
        { 12, 160 }, { 700, 107 },                        // left of the rows, right of the type box
        { 675, 230 }, { 719, 250 },                       // right of row 2 (x 670 to 720)
        { 300, 300 }, { 650, 315 },                       // below the captions of row 2
        { 100, 179 }, { 400, 107 },                       // between the rows, between bit 8 and cutoff
    };

    for (const auto p : paperPoints)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), Palette::paper.getARGB()) << p.toString();
}

TEST_F (EditorPictureTest, RuleIsOneLightGreyPixelHighAtY48FromX24To696)
{
    const auto image = paintEditor();

    // A line one pixel thick centred on y 48 covers half of row 47 and half of row 48.
    for (const int x : { 24, 25, 120, 360, 600, 694, 695 })
    {
        const auto upper = image.getPixelAt (x, 47);
        const auto lower = image.getPixelAt (x, 48);
        SCOPED_TRACE ("x " + std::to_string (x) + ": " + describe (upper) + " " + describe (lower));

        EXPECT_TRUE (isBlendOf (upper, Palette::paper, Palette::lightGrey));
        EXPECT_TRUE (isBlendOf (lower, Palette::paper, Palette::lightGrey));
        EXPECT_NEAR (coverage (upper, Palette::paper, Palette::lightGrey)
                       + coverage (lower, Palette::paper, Palette::lightGrey), 1.0f, 0.05f);
        EXPECT_EQ (image.getPixelAt (x, 46), Palette::paper);
        EXPECT_EQ (image.getPixelAt (x, 49), Palette::paper);
    }

    for (const int x : { 23, 696 })
        for (const int y : { 47, 48 })
            EXPECT_EQ (image.getPixelAt (x, y), Palette::paper) << x << ", " << y;
}

TEST_F (EditorPictureTest, TitleIsInkAndStartsAtX24)
{
    const auto image = paintEditor();
    const auto title = findMarks (image, { 0, 0, 400, 46 }, Palette::paper, Palette::ink);

    ASSERT_GT (title.count, 0);
    EXPECT_TRUE (title.allBlends);
    EXPECT_GE (title.maxCoverage, 0.85f) << describe (title.extreme);
    EXPECT_GE (title.box.getX(), 24);
    EXPECT_LE (title.box.getX(), 26);
    EXPECT_LE (title.box.getRight(), 224);
    EXPECT_GE (title.box.getY(), 16);
    EXPECT_LE (title.box.getBottom(), 40);
    // Glyphs of a 16-pixel font: "l" reaches well above the x-height.
    EXPECT_GE (title.box.getHeight(), 10);
}

TEST_F (EditorPictureTest, TaglineIsMidGreyAndEndsAtX696)
{
    const auto image = paintEditor();
    const auto tagline = findMarks (image, { 400, 0, 320, 46 }, Palette::paper, Palette::midGrey);

    ASSERT_GT (tagline.count, 0);
    EXPECT_TRUE (tagline.allBlends);
    EXPECT_GE (tagline.maxCoverage, 0.6f) << describe (tagline.extreme);
    EXPECT_LE (tagline.box.getRight(), 696);
    EXPECT_GE (tagline.box.getRight(), 693);
    EXPECT_GE (tagline.box.getX(), 456);
    EXPECT_GE (tagline.box.getY(), 16);
    EXPECT_LE (tagline.box.getBottom(), 40);
}

TEST_F (EditorPictureTest, AtAnotherWidthTheTaglineAndRuleFollowTheRightEdge)
{
    const EditorPtr editor (processor.createEditorIfNeeded());
    editor->setSize (800, 320);
    const auto image = paintOnto (*editor, juce::Colours::magenta);

    // Width 800: the rule runs to x 776 and the tagline ends there; the title stays at x 24.
    for (const int x : { 24, 775 })
        EXPECT_NEAR (coverage (image.getPixelAt (x, 47), Palette::paper, Palette::lightGrey)
                       + coverage (image.getPixelAt (x, 48), Palette::paper, Palette::lightGrey), 1.0f, 0.05f) << x;

    EXPECT_EQ (image.getPixelAt (776, 48), Palette::paper);

    const auto tagline = findMarks (image, { 480, 0, 320, 46 }, Palette::paper, Palette::midGrey);
    ASSERT_GT (tagline.count, 0);
    EXPECT_LE (tagline.box.getRight(), 776);
    EXPECT_GE (tagline.box.getRight(), 773);
    EXPECT_GE (tagline.box.getX(), 536);

    const auto title = findMarks (image, { 0, 0, 400, 46 }, Palette::paper, Palette::ink);
    ASSERT_GT (title.count, 0);
    EXPECT_GE (title.box.getX(), 24);
    EXPECT_LE (title.box.getX(), 26);
}

TEST_F (EditorPictureTest, BitButtonsShowTheirParametersModesFromTheFirstPaint)
{
    setParameter (processor, "bit2", 1.0f);
    setParameter (processor, "bit3", 2.0f);
    const auto image = paintEditor();

    // Square corners just inside the 1.5 margin of each 24 by 24 button at y 95.
    EXPECT_EQ (image.getPixelAt (188 + 3, 95 + 3), Palette::ink);          // bit 1 on
    EXPECT_EQ (image.getPixelAt (214 + 3, 95 + 3), Palette::lightGrey);    // bit 2 mute
    EXPECT_EQ (image.getPixelAt (240 + 2, 95 + 12), Palette::ink);         // bit 3 invert: outline
    EXPECT_EQ (image.getPixelAt (240 + 5, 95 + 5), Palette::paper);        //   and no fill
    EXPECT_EQ (image.getPixelAt (188, 95), Palette::paper);                // the margin is not painted
    EXPECT_EQ (image.getPixelAt (188 + 23, 95 + 23), Palette::paper);
}

TEST_F (EditorPictureTest, KnobsDrawTheirValueArcAndPointer)
{
    const auto image = paintEditor();

    // "drive" defaults to 6 of 0 to 36 (linear): a sixth of the travel. Its slider is at (24, 62).
    const juce::Point<float> centre { 24.0f + 36.0f, 62.0f + 45.0f };
    const auto valueAngle = startAngle + (6.0f / 36.0f) * (endAngle - startAngle);

    const auto onValueArc = along (centre, 29.0f, (startAngle + valueAngle) / 2.0f);
    const auto onTrack = along (centre, 29.0f, 2.5f * pi);
    const auto onPointer = along (centre, 25.5f, valueAngle);

    EXPECT_GE (coverage (pixelAt (image, onValueArc, 1), Palette::paper, Palette::ink), 0.5f);
    EXPECT_GE (coverage (pixelAt (image, onPointer, 1), Palette::paper, Palette::ink), 0.5f);
    EXPECT_TRUE (isBlendOf (pixelAt (image, onTrack, 1), Palette::paper, Palette::lightGrey));
    EXPECT_GE (coverage (pixelAt (image, onTrack, 1), Palette::paper, Palette::lightGrey), 0.5f);
    EXPECT_EQ (pixelAt (image, centre, 1), Palette::paper);
}

//==============================================================================
// A bit button alone, magnified four times so that its digit's strokes show their full colour.
namespace
{
    struct BitModeCase
    {
        const char* mode;
        float choice;
        juce::Colour fill;      // the square's colour, or paper where only an outline is drawn
        juce::Colour digit;
    };

    const BitModeCase bitModeCases[] {
        { "on",     0.0f, Palette::ink,       Palette::paper },
        { "mute",   1.0f, Palette::lightGrey, Palette::midGrey },
        { "invert", 2.0f, Palette::paper,     Palette::ink },
    };

    constexpr int magnified = 4;
}

TEST (BitButtonPicture, EachModeDrawsItsSquareAndDigitColours)
{
    VostrelProcessor processor;
    auto& bit3 = parameter (processor, "bit3");
    BitButton button (bit3, 3);
    button.setSize (24, 24);

    for (const auto& c : bitModeCases)
    {
        SCOPED_TRACE (c.mode);
        setParameter (bit3, c.choice);
        const auto image = paintOnto (button, Palette::paper, magnified);
        auto at = [&] (float x, float y) { return pixelAt (image, { x, y }, magnified); };

        // Outside the square at (1.5, 1.5, 21, 21): the background.
        EXPECT_EQ (at (0.7f, 0.7f), Palette::paper);
        EXPECT_EQ (at (23.3f, 12.0f), Palette::paper);

        // Inside the square, clear of the digit.
        EXPECT_EQ (at (4.0f, 4.0f), c.fill);
        EXPECT_EQ (at (20.0f, 20.0f), c.fill);

        if (c.choice == 2.0f)
        {
            // The outline, 1.5 thick, lies inside the square: from 1.5 to 3.
            for (const auto p : { juce::Point<float> (2.25f, 12.0f), { 21.75f, 12.0f }, { 12.0f, 2.25f }, { 12.0f, 21.75f } })
                EXPECT_EQ (pixelAt (image, p, magnified), Palette::ink) << p.toString();
        }

        // The digit, in its own colour, centred in the whole 24 by 24.
        const auto digit = findMarks (image, { 4 * magnified, 4 * magnified, 16 * magnified, 16 * magnified }, c.fill, c.digit);
        ASSERT_GT (digit.count, 0);
        EXPECT_TRUE (digit.allBlends);
        EXPECT_TRUE (sameColour (digit.extreme, c.digit, 3)) << describe (digit.extreme);

        const auto centre = digit.box.toFloat().getCentre() / (float) magnified;
        EXPECT_NEAR (centre.x, 12.0f, 1.0f);
        EXPECT_NEAR (centre.y, 12.0f, 1.5f);
        // A digit of an 11-pixel font.
        EXPECT_GT (digit.box.getHeight(), 6 * magnified);
        EXPECT_LT (digit.box.getHeight(), 10 * magnified);
    }
}

TEST (BitButtonPicture, HoverAndPressChangeNothingInTheDrawing)
{
    VostrelProcessor processor;
    BitButton button (parameter (processor, "bit1"), 1);
    button.setSize (24, 24);

    auto paintWith = [&] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, 24, 24, true);
        juce::Graphics g (image);
        button.paintButton (g, highlighted, down);
        return image;
    };

    const auto normal = paintWith (false, false);

    for (const auto& [highlighted, down] : { std::pair (true, false), std::pair (true, true), std::pair (false, true) })
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                ASSERT_EQ (paintWith (highlighted, down).getPixelAt (x, y), normal.getPixelAt (x, y));
}

TEST (BitButtonPicture, ATinyButtonDrawsNoSquare)
{
    VostrelProcessor processor;
    BitButton button (parameter (processor, "bit1"), 1);
    button.setSize (2, 40);

    // Reduced by 1.5 on each side, the square has no width left: no ink anywhere (the digit of
    // "on" is paper).
    const auto image = paintOnto (button, Palette::paper, 1);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y), Palette::paper) << x << ", " << y;
}

//==============================================================================
// The knob drawing, magnified: track, value arc and pointer where the geometry puts them.
namespace
{
    struct KnobCase
    {
        juce::Rectangle<int> area;
        float position;
    };

    struct KnobGeometry
    {
        juce::Point<float> centre;
        float radius;
        float valueAngle;
    };

    // Bounds shrunk by 7 on every side, radius half the smaller side, centre in the middle.
    KnobGeometry geometryOf (const KnobCase& c)
    {
        const auto w = std::max (0.0f, (float) c.area.getWidth() - 14.0f);
        const auto h = std::max (0.0f, (float) c.area.getHeight() - 14.0f);
        return { { (float) c.area.getX() + 7.0f + w / 2.0f, (float) c.area.getY() + 7.0f + h / 2.0f },
                 std::min (w, h) / 2.0f,
                 startAngle + c.position * (endAngle - startAngle) };
    }

    juce::Image paintKnob (MonoLook& look, const KnobCase& c)
    {
        juce::Slider slider;
        juce::Image image (juce::Image::ARGB, (c.area.getRight() + 8) * magnified, (c.area.getBottom() + 8) * magnified, true);
        juce::Graphics g (image);
        g.fillAll (Palette::paper);
        g.addTransform (juce::AffineTransform::scale ((float) magnified));
        look.drawRotarySlider (g, c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight(),
                               c.position, startAngle, endAngle, slider);
        return image;
    }
}

TEST (KnobPicture, TrackValueArcAndPointerFollowThePosition)
{
    MonoLook look;
    const KnobCase cases[] {
        { { 0, 0, 72, 90 }, 0.0f },
        { { 0, 0, 72, 90 }, 0.25f },
        { { 0, 0, 72, 90 }, 0.5f },
        { { 0, 0, 72, 90 }, 1.0f },
        { { 10, 5, 100, 40 }, 0.7f },      // wider than high: radius from the height
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.area.toString() + " at " + std::to_string (c.position));
        const auto image = paintKnob (look, c);
        const auto k = geometryOf (c);
        auto at = [&] (juce::Point<float> p) { return pixelAt (image, p, magnified); };

        // Along the arcs' centre line: ink up to the value angle, light grey beyond, in steps.
        for (float angle = startAngle + 0.05f; angle < endAngle - 0.05f; angle += 0.1f)
        {
            if (std::abs (angle - k.valueAngle) < 0.15f)
                continue;

            const auto expected = angle < k.valueAngle ? Palette::ink : Palette::lightGrey;
            EXPECT_EQ (at (along (k.centre, k.radius, angle)), expected) << "angle " << angle;

            // The strokes are 2 thick: 1.5 off the centre line is background.
            EXPECT_EQ (at (along (k.centre, k.radius + 1.5f, angle)), Palette::paper) << "angle " << angle;
            EXPECT_EQ (at (along (k.centre, k.radius - 1.5f, angle)), Palette::paper) << "angle " << angle;
        }

        // The gap at the bottom, and no knob body.
        EXPECT_EQ (at (along (k.centre, k.radius, pi)), Palette::paper);
        EXPECT_EQ (at (k.centre), Palette::paper);

        // The pointer runs from r - 7 to r along the value angle.
        for (const float d : { k.radius - 6.5f, k.radius - 3.5f, k.radius - 0.5f })
            EXPECT_EQ (at (along (k.centre, d, k.valueAngle)), Palette::ink) << "pointer at " << d;

        EXPECT_EQ (at (along (k.centre, k.radius - 8.5f, k.valueAngle)), Palette::paper);
    }
}

TEST (KnobPicture, AtHalfwayThePointerRunsStraightUpFrom23To16)
{
    MonoLook look;
    const auto image = paintKnob (look, { { 0, 0, 72, 90 }, 0.5f });
    auto at = [&] (float x, float y) { return pixelAt (image, { x, y }, magnified); };

    for (const float y : { 16.5f, 19.5f, 22.5f })
        EXPECT_EQ (at (36.0f, y), Palette::ink) << y;

    EXPECT_EQ (at (36.0f, 24.5f), Palette::paper);
    EXPECT_EQ (at (37.5f, 20.0f), Palette::paper);
    EXPECT_EQ (at (34.5f, 20.0f), Palette::paper);
}

TEST (KnobPicture, AKnobWithNoRoomStillDrawsItsPointerThroughTheCentre)
{
    MonoLook look;
    // 14 by 14 leaves radius 0: no arcs, and a pointer from 7 behind the centre up to it.
    const auto image = paintKnob (look, { { 0, 0, 14, 14 }, 0.5f });
    auto at = [&] (float x, float y) { return pixelAt (image, { x, y }, magnified); };

    EXPECT_EQ (at (7.0f, 10.5f), Palette::ink);
    EXPECT_EQ (at (7.0f, 13.5f), Palette::ink);
    EXPECT_EQ (at (7.0f, 5.0f), Palette::paper);
}

//==============================================================================
TEST (KnobPicture, TheValueBubbleShowsDarkTextOnPaper)
{
    VostrelProcessor processor;
    const EditorPtr editor (processor.createEditorIfNeeded());
    showOffScreen (*editor);

    auto& slider = dynamic_cast<juce::Slider&> (*editor->getChildComponent (0));
    Mouse mouse (*editor);
    mouse.move (centreOf (slider));
    mouse.press (centreOf (slider));
    mouse.dragTo (centreOf (slider).translated (0.0f, -20.0f));

    auto* bubble = slider.getCurrentPopupDisplay();
    ASSERT_NE (bubble, nullptr);
    const auto image = paintOnto (*bubble, juce::Colours::magenta);
    mouse.release (centreOf (slider).translated (0.0f, -20.0f));

    // The bubble's text sits in its middle; its fill is paper and its outline ink.
    const auto middle = juce::Rectangle<int> (image.getWidth() / 2 - 10, image.getHeight() / 2 - 3, 20, 6);
    const auto text = findMarks (image, middle, Palette::paper, Palette::ink);

    ASSERT_GT (text.count, 0);
    EXPECT_TRUE (text.allBlends);
    EXPECT_GE (text.maxCoverage, 0.7f) << describe (text.extreme);
    EXPECT_EQ (image.getPixelAt (17, image.getHeight() / 2), Palette::paper);
}
