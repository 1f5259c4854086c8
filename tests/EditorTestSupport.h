#pragma once

// Shared fixtures for the in-process editor tests: a record of what the host would be told, a way
// to drive the real mouse path of JUCE, a message pump and pixel helpers.

#include "DisplayLock.h"
#include "PluginEditor.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace editor_test
{
    namespace Palette
    {
        inline const juce::Colour paper     { 0xfff6f5f2 };
        inline const juce::Colour ink       { 0xff141414 };
        inline const juce::Colour lightGrey { 0xffd8d5ce };
        inline const juce::Colour midGrey   { 0xff8a877f };
    }

    // Runs queued messages (and X events) until the condition holds or the time is up.
    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            processortest::runQueuedMessages();

            if (condition())
                return true;

            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (1);
        }
    }

    // What the VST3 shell passes on to the host: gestures and value changes, per parameter index.
    class HostLog final : public juce::AudioProcessorListener
    {
    public:
        enum class Kind { begin, change, end };

        struct Event
        {
            Kind kind;
            int index;
            float value;
        };

        explicit HostLog (juce::AudioProcessor& p) : processor (p)  { processor.addListener (this); }
        ~HostLog() override                                           { processor.removeListener (this); }

        std::vector<Event> events() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            return log;
        }

        void clear()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            log.clear();
        }

        int count (Kind kind) const
        {
            int n = 0;

            for (const auto& e : events())
                n += e.kind == kind ? 1 : 0;

            return n;
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            add ({ Kind::change, index, value });
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            add ({ Kind::begin, index, 0.0f });
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            add ({ Kind::end, index, 0.0f });
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    private:
        void add (Event e)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            log.push_back (e);
        }

        juce::AudioProcessor& processor;
        mutable std::mutex mutex;
        std::vector<Event> log;
    };

    // Feeds mouse events into a window's peer, so they take JUCE's whole input path: hit testing,
    // hover, click counting and drags, exactly as events from the windowing system do.
    class Mouse
    {
    public:
        explicit Mouse (juce::Component& onDesktop) : window (onDesktop)
        {
            jassert (window.getPeer() != nullptr);
        }

        void move (juce::Point<float> p)     { send (p, {}); }
        void press (juce::Point<float> p)    { send (p, juce::ModifierKeys::leftButtonModifier); }
        void dragTo (juce::Point<float> p)   { send (p, juce::ModifierKeys::leftButtonModifier); }
        void release (juce::Point<float> p)  { send (p, {}); }

        void click (juce::Point<float> p)
        {
            move (p);
            press (p);
            release (p);
            // Far enough apart that the next click is not taken for a double-click.
            time += 2000;
        }

        void doubleClick (juce::Point<float> p)
        {
            move (p);
            press (p);
            release (p);
            press (p);
            release (p);
            time += 2000;
        }

    private:
        void send (juce::Point<float> p, juce::ModifierKeys mods)
        {
            time += 20;
            // As JUCE's X11 window does: it keeps the buttons of every event in this global record.
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons()
                                                                                      .withFlags (mods.getRawFlags());
            window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                                juce::MouseInputSource::defaultPressure,
                                                juce::MouseInputSource::defaultOrientation, time);
        }

        juce::Component& window;
        juce::int64 time = juce::Time::currentTimeMillis();
    };

    // Deletes an editor the way a plug-in wrapper does: the processor is told first.
    struct EditorDeleter
    {
        void operator() (juce::AudioProcessorEditor* e) const
        {
            e->processor.editorBeingDeleted (e);
            delete e;
        }
    };

    using EditorPtr = std::unique_ptr<juce::AudioProcessorEditor, EditorDeleter>;

    // Gives a component a window of its own, so that mouse events can go through its peer, placed
    // beyond the display's edges: tests in other processes may need the visible screen.
    inline void showOffScreen (juce::Component& c)
    {
        expectDisplayHeld();
        c.addToDesktop (0);
        c.setTopLeftPosition (4000, 4000);
        c.setVisible (true);
    }

    inline juce::Point<float> centreOf (const juce::Component& c)
    {
        return c.getBounds().toFloat().getCentre();
    }

    // How far a pixel has gone from `background` towards `foreground`, per the channel in which the
    // two differ most: 0 is background, 1 is foreground.
    inline float coverage (juce::Colour pixel, juce::Colour background, juce::Colour foreground)
    {
        const int channels[3][3] { { pixel.getRed(),   background.getRed(),   foreground.getRed() },
                                   { pixel.getGreen(), background.getGreen(), foreground.getGreen() },
                                   { pixel.getBlue(),  background.getBlue(),  foreground.getBlue() } };
        int best = 0;

        for (int c = 1; c < 3; ++c)
            if (std::abs (channels[c][2] - channels[c][1]) > std::abs (channels[best][2] - channels[best][1]))
                best = c;

        return (float) (channels[best][0] - channels[best][1]) / (float) (channels[best][2] - channels[best][1]);
    }

    // True when the pixel lies on the straight blend between the two colours (anti-aliased drawing
    // of one colour over another), within a small rounding allowance.
    inline bool isBlendOf (juce::Colour pixel, juce::Colour background, juce::Colour foreground, int tolerance = 4)
    {
        const auto t = coverage (pixel, background, foreground);

        if (t < -0.02f || t > 1.02f)
            return false;

        const auto expected = background.interpolatedWith (foreground, t);

        return std::abs (expected.getRed()   - pixel.getRed())   <= tolerance
            && std::abs (expected.getGreen() - pixel.getGreen()) <= tolerance
            && std::abs (expected.getBlue()  - pixel.getBlue())  <= tolerance;
    }

    inline bool sameColour (juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs (a.getRed()   - b.getRed())   <= tolerance
            && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue()  - b.getBlue())  <= tolerance
            && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    inline std::string describe (juce::Colour c)
    {
        return c.toDisplayString (true).toStdString();
    }

    // Paints a component and its children onto an opaque background, optionally magnified so that
    // anti-aliasing leaves the inside of every stroke and glyph at its full colour.
    inline juce::Image paintOnto (juce::Component& c, juce::Colour background, int scale = 1)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth() * scale, c.getHeight() * scale, true);
        juce::Graphics g (image);
        g.fillAll (background);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        c.paintEntireComponent (g, false);
        return image;
    }
}
