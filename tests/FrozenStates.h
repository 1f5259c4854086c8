#pragma once

// The states that version 0.1.0 saved, frozen in fixtures/state-0.1.0 (its README says how they
// were made): each file and the settings it was saved with, in the parameters' own units. Every
// later version must restore them to these values and write them back byte for byte.

#include <array>
#include <cmath>

namespace frozenstate
{
    inline constexpr const char* folder = "state-0.1.0";

    struct Parameter
    {
        const char* id;
        float start, end, skew;
        bool holdsWholeNumbers;    // choices hold their index, "rate" its number
    };

    // In host order, with the ranges of the layout.
    inline constexpr std::array<Parameter, 21> parameters {{
        { "drive",   0.0f,    36.0f,    1.0f,  false },
        { "bit1",    0.0f,    2.0f,     1.0f,  true },
        { "bit2",    0.0f,    2.0f,     1.0f,  true },
        { "bit3",    0.0f,    2.0f,     1.0f,  true },
        { "bit4",    0.0f,    2.0f,     1.0f,  true },
        { "bit5",    0.0f,    2.0f,     1.0f,  true },
        { "bit6",    0.0f,    2.0f,     1.0f,  true },
        { "bit7",    0.0f,    2.0f,     1.0f,  true },
        { "bit8",    0.0f,    2.0f,     1.0f,  true },
        { "rate",    1.0f,    64.0f,    1.0f,  true },
        { "type",    0.0f,    2.0f,     1.0f,  true },
        { "cutoff",  20.0f,   20000.0f, 0.25f, false },
        { "reso",    0.5f,    12.0f,    0.5f,  false },
        { "attack",  0.0005f, 2.0f,     0.3f,  false },
        { "decay",   0.001f,  2.0f,     0.3f,  false },
        { "sustain", 0.0f,    1.0f,     1.0f,  false },
        { "release", 0.001f,  4.0f,     0.3f,  false },
        { "envamt",  -4.0f,   4.0f,     1.0f,  false },
        { "sens",    -60.0f,  0.0f,     1.0f,  false },
        { "mix",     0.0f,    1.0f,     1.0f,  false },
        { "out",     -24.0f,  12.0f,    1.0f,  false },
    }};

    using Values = std::array<float, parameters.size()>;

    // Bit modes: 0 "on", 1 "mute", 2 "invert"; types: 0 "lp", 1 "bp", 2 "hp".
    //                                 drive  bit1 … bit8                     rate   type  cutoff    reso   attack   decay   sustain release envamt  sens    mix    out
    inline constexpr Values defaults { 6.0f,  0, 0, 0, 0, 0, 0, 0, 0,         1.0f,  0,    1200.0f,  0.707f, 0.005f,  0.2f,   0.6f,  0.25f,  0.0f,   -30.0f, 1.0f,  0.0f };
    inline constexpr Values edited   { 23.7f, 1, 2, 1, 1, 2, 1, 2, 2,         13.0f, 2,    3141.59f, 2.35f,  0.0123f, 0.789f, 0.35f, 1.8f,   -2.37f, -47.3f, 0.62f, -7.5f };
    inline constexpr Values lowest   { 0.0f,  0, 0, 0, 0, 0, 0, 0, 0,         1.0f,  0,    20.0f,    0.5f,   0.0005f, 0.001f, 0.0f,  0.001f, -4.0f,  -60.0f, 0.0f,  -24.0f };
    inline constexpr Values highest  { 36.0f, 2, 2, 2, 2, 2, 2, 2, 2,         64.0f, 2,    20000.0f, 12.0f,  2.0f,    2.0f,   1.0f,  4.0f,   4.0f,   0.0f,   1.0f,  12.0f };

    struct Fixture
    {
        const char* file;
        const Values& values;
        bool withTrailer;         // as a host stores the bundle's state; otherwise the processor's block alone
        bool bypassed;            // the shell's own "Bypass", kept in the trailer
        const char* bundleState;  // what the bundle stored for these settings
    };

    inline const Fixture fixtures[] {
        { "default.bin",                      defaults, false, false, "default-with-trailer.bin" },
        { "edited.bin",                       edited,   false, false, "edited-with-trailer.bin" },
        { "lowest.bin",                       lowest,   false, false, "lowest-with-trailer.bin" },
        { "highest.bin",                      highest,  false, false, "highest-with-trailer.bin" },
        { "default-with-trailer.bin",         defaults, true,  false, "default-with-trailer.bin" },
        { "edited-with-trailer.bin",          edited,   true,  false, "edited-with-trailer.bin" },
        { "edited-bypassed-with-trailer.bin", edited,   true,  true,  "edited-bypassed-with-trailer.bin" },
        { "lowest-with-trailer.bin",          lowest,   true,  false, "lowest-with-trailer.bin" },
        { "highest-with-trailer.bin",         highest,  true,  false, "highest-with-trailer.bin" },
    };

    /** Whether a parameter holds `value` exactly: a choice index or a "rate", or the end of a
        range, which the normalised form reaches exactly. Any other setting is held as the float
        that came back from the range's normalised form, a few ulps from the decimal figure. */
    inline bool heldExactly (const Parameter& p, float value)
    {
        return p.holdsWholeNumbers || value == p.start || value == p.end;
    }

    /** How far what a parameter holds for `setting` may lie from `expected` (the setting itself,
        or its normalised form). */
    inline double allowedError (const Parameter& p, float setting, double expected)
    {
        return heldExactly (p, setting) ? 0.0 : 1.0e-6 * std::abs (expected);
    }

    /** The host-facing value: ((v - start) / (end - start)) to the power skew, in single
        precision as the parameters compute it. */
    inline float normalised (const Parameter& p, float value)
    {
        const float proportion = (value - p.start) / (p.end - p.start);
        return p.skew == 1.0f ? proportion : std::pow (proportion, p.skew);
    }
}
