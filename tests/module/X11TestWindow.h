/*
 * Opens its own connection to the X server, maps a window at the screen's origin, and lets a test
 * read its pixels back and drive the real pointer. A caller checks isValid() first, because the
 * other methods pass the connection straight to Xlib. capture() fills a Screenshot, which can be
 * read by pixel or written as a PNG. Pointer input goes through moveTo, press and release, which
 * return false without the XTest extension; `buttonHeld` carries a pending press over to the
 * destructor.
 */
#pragma once

// A plain X11 top-level window for embedding a plug-in's view the way a Linux host does, with a
// screenshot of what the window shows and a real mouse click through the XTest extension.

#include "../DisplayLock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace x11_test
{
    // A failed capture leaves this at its defaults, 0 by 0 with no pixels, so check the size
    // before calling at(), which does no range check. In a shot 100 wide, at (3, 2) reads element
    // 203.
    struct Screenshot
    {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> argb;    // row by row, opaque

        std::uint32_t at (int x, int y) const  { return argb[(size_t) (y * width + x)]; }

        bool writePng (const std::string& path) const
        {
            auto* file = std::fopen (path.c_str(), "wb");

            if (file == nullptr)
                return false;

            // If this returns null, `info` stays null too, the writing is skipped and the function
            // still reaches the cleanup below.
            auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;
            bool ok = false;

            // libpng reports an error by jumping back to this setjmp, which then returns nonzero,
            // so the body is not entered again. `ok` is set only after the last write call, so an
            // error leaves it false.
            if (info != nullptr && setjmp (png_jmpbuf (png)) == 0)
            {
                png_init_io (png, file);
                png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, 8, PNG_COLOR_TYPE_RGB,
                              PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                png_write_info (png, info);

                std::vector<png_byte> row ((size_t) width * 3);

                for (int y = 0; y < height; ++y)
                {
                    for (int x = 0; x < width; ++x)
                    {
                        const auto p = at (x, y);
                        // The casts keep the low 8 bits: for 0xff336699 the shift by 16 gives
                        // 0xff33 and the byte stored is 0x33. Alpha is dropped, as the PNG is
                        // plain RGB.
                        row[(size_t) x * 3 + 0] = (png_byte) (p >> 16);
                        row[(size_t) x * 3 + 1] = (png_byte) (p >> 8);
                        row[(size_t) x * 3 + 2] = (png_byte) p;
                    }

                    png_write_row (png, row.data());
                }

                png_write_end (png, nullptr);
                ok = true;
            }

            // Reached after success and after an error alike, so neither the libpng structures nor
            // the file stay open.
            png_destroy_write_struct (&png, info != nullptr ? &info : nullptr);
            std::fclose (file);
            return ok;
        }
    };

    class TestWindow
    {
    public:
        TestWindow (int width, int height)
        {
            expectDisplayHeld();
            // A null name selects the display from the DISPLAY environment variable. On failure
            // both handles keep their empty defaults and isValid() reports it.
            display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            const auto screen = DefaultScreen (display);
            XSetWindowAttributes attributes {};
            attributes.background_pixel = BlackPixel (display, screen);
            // It also keeps a window manager from moving or framing the window, and moveTo relies
            // on that: window coordinates equal screen coordinates only at (0, 0).
            attributes.override_redirect = True;    // placed at (0, 0) of the screen, as asked

            // The server reads only the attributes named in the mask, so a field newly set above
            // needs its CW flag here as well.
            window = XCreateWindow (display, RootWindow (display, screen), 0, 0, (unsigned) width, (unsigned) height, 0,
                                    CopyFromParent, InputOutput, CopyFromParent,
                                    CWBackPixel | CWOverrideRedirect, &attributes);
            XMapRaised (display, window);
            // Xlib queues requests; this sends them and waits until the server has handled them,
            // so the window exists for other connections once the constructor returns.
            XSync (display, False);
        }

        ~TestWindow()
        {
            if (display == nullptr)
                return;

            // Has to come before XCloseDisplay, since release() sends its event over this
            // connection.
            if (buttonHeld)
                release();

            if (window != 0)
                XDestroyWindow (display, window);

            XCloseDisplay (display);
        }

        // A copy would destroy the same window and close the same connection a second time.
        TestWindow (const TestWindow&) = delete;
        TestWindow& operator= (const TestWindow&) = delete;

        bool isValid() const            { return display != nullptr && window != 0; }
        ::Window id() const             { return window; }
        ::Display* getDisplay() const   { return display; }

        // The children that the plug-in put into our window.
        int numChildren() const
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            // -1 means the query failed, which a caller can tell apart from a window with no
            // children, 0.
            if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                return -1;

            // Xlib allocates the list and leaves freeing it to the caller; with no children the
            // pointer is null.
            if (children != nullptr)
                XFree (children);

            return (int) count;
        }

        Screenshot capture (int width, int height) const
        {
            Screenshot shot;
            XSync (display, False);
            // The image includes the visible parts of child windows, which is how an embedded view
            // gets into the shot. The requested area must lie within the window, otherwise the
            // server answers with an error.
            auto* image = XGetImage (display, window, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);

            if (image == nullptr)
                return shot;

            shot.width = width;
            shot.height = height;
            shot.argb.resize ((size_t) (width * height));

            for (int y = 0; y < height; ++y)
            {
                for (int x = 0; x < width; ++x)
                {
                    const auto p = XGetPixel (image, x, y);
                    // Masks out the channel, then moves it down to bit 0: with a red mask of
                    // 0xff0000 the shift is 16, and pixel 0x336699 gives 0x33. The packing below
                    // expects 8-bit channels.
                    const auto r = (p & image->red_mask)   >> shift (image->red_mask);
                    const auto g = (p & image->green_mask) >> shift (image->green_mask);
                    const auto b = (p & image->blue_mask)  >> shift (image->blue_mask);
                    shot.argb[(size_t) (y * width + x)] = 0xff000000u | (std::uint32_t) (r << 16 | g << 8 | b);
                }
            }

            // Frees the pixel data along with the image structure.
            XDestroyImage (image);
            return shot;
        }

        // A left click at a point of the window, through the server: the pointer really moves and
        // the window under it receives the press and the release.
        bool click (int x, int y)
        {
            // The release is attempted only when the press went through.
            return press (x, y) && release();
        }

        // The parts of a click and a drag, one at a time. A button still held when the window
        // goes is released, so that no later test finds it down.
        bool press (int x, int y)
        {
            // The move comes first because a button event carries no position: it lands wherever
            // the pointer is.
            if (! moveTo (x, y))
                return false;

            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XSync (display, False);
            // Set only once the press was sent; from here until release() the destructor owes the
            // server a button-up.
            buttonHeld = true;
            return true;
        }

        bool moveTo (int x, int y) const
        {
            if (! hasXTest())
                return false;

            // These are screen coordinates; a window's point can be passed unchanged because the
            // window sits at the screen's origin.
            XTestFakeMotionEvent (display, DefaultScreen (display), x, y, CurrentTime);
            XSync (display, False);
            return true;
        }

        bool release()
        {
            if (! hasXTest())
                return false;

            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
            buttonHeld = false;
            return true;
        }

    private:
        bool hasXTest() const
        {
            // The query requires these outputs, but only its yes-or-no result is used.
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            return XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
        }

        // Counts the zero bits below the mask's lowest set bit, so 0xff00 gives 8. An empty mask
        // gives 0; without the first condition the loop would never end for it, as shifting zero
        // leaves zero.
        static int shift (unsigned long mask)
        {
            int s = 0;

            while (mask != 0 && (mask & 1) == 0)
            {
                mask >>= 1;
                ++s;
            }

            return s;
        }

        ::Display* display = nullptr;
        ::Window window = 0;
        bool buttonHeld = false;
    };
}
