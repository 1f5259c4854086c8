// vostrel-demo-signal OUTPUT.wav [RATE]: writes a few seconds of stereo test music as a 32-bit
// float WAV: a drum pattern with a chord, loud, then quiet enough for a level gate to close,
// then loud chords again, so an effect that follows the input's level opens and closes.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    double envelope (double t, double decay)    { return t < 0.0 ? 0.0 : std::exp (-t / decay); }
}

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: vostrel-demo-signal OUTPUT.wav [RATE]\n");
        return 2;
    }

    const int rate = argc == 3 ? std::atoi (argv[2]) : 48000;

    if (rate < 8000 || rate > 384000)
    {
        std::fprintf (stderr, "vostrel-demo-signal: the rate must be from 8000 to 384000\n");
        return 2;
    }

    const double seconds = 6.0, beat = 0.25;    // 120 bpm, in eighth notes
    const auto frames = (size_t) (seconds * rate);
    std::vector<float> samples (frames * 2);
    std::mt19937 random (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const double chords[2][3] { { 220.0, 277.18, 329.63 }, { 196.0, 246.94, 293.66 } };

    for (size_t n = 0; n < frames; ++n)
    {
        const double t = (double) n / rate;
        const int step = (int) (t / beat);
        const double inStep = t - step * beat;

        // Loud from 0 to 2.5 s, quiet (about -45 dBFS) to 4 s, loud chords to the end.
        const double level = t < 2.5 ? 0.7 : (t < 4.0 ? 0.005 : 0.6);
        const bool drums = t < 4.0;

        double left = 0.0, right = 0.0;

        if (drums)
        {
            if (step % 4 == 0)    // kick: a falling sine with a click
            {
                const double f = 45.0 + 90.0 * envelope (inStep, 0.03);
                const double kick = std::sin (2.0 * pi * f * inStep) * envelope (inStep, 0.12);
                left += kick;
                right += kick;
            }

            if (step % 4 == 2)    // snare: noise and a body
            {
                const double snare = (0.6 * noise (random) + 0.4 * std::sin (2.0 * pi * 190.0 * inStep)) * envelope (inStep, 0.07);
                left += 0.8 * snare;
                right += 0.7 * snare;
            }

            const double hat = noise (random) * envelope (inStep, 0.015) * 0.25;    // every eighth
            left += 0.6 * hat;
            right += hat;
        }

        const auto& chord = chords[(int) (t / 1.0) % 2];
        const double swell = t < 4.0 ? 0.25 : 0.5 * (0.6 + 0.4 * std::sin (2.0 * pi * 0.5 * t));

        for (int k = 0; k < 3; ++k)
        {
            left += swell * std::sin (2.0 * pi * chord[k] * t + k) / 3.0;
            right += swell * std::sin (2.0 * pi * chord[k] * 1.003 * t + 2 * k) / 3.0;
        }

        samples[2 * n] = (float) (level * left);
        samples[2 * n + 1] = (float) (level * right);
    }

    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    SNDFILE* file = sf_open (argv[1], SFM_WRITE, &info);

    if (file == nullptr)
    {
        std::fprintf (stderr, "vostrel-demo-signal: cannot write '%s': %s\n", argv[1], sf_strerror (nullptr));
        return 1;
    }

    const bool written = sf_writef_float (file, samples.data(), (sf_count_t) frames) == (sf_count_t) frames;
    sf_close (file);

    if (! written)
    {
        std::fprintf (stderr, "vostrel-demo-signal: cannot write '%s'\n", argv[1]);
        return 1;
    }

    return 0;
}
