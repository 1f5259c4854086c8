/*
 * Times the whole plug-in chain against a bare stereo filter and prints how many times dearer the
 * chain is. Both benchmarks walk through the same one-second noise signal in blocks of 64 or 512
 * frames and report a "frame" counter, the time per frame. RatioReporter collects that counter as
 * the results come in and, once the last run is over, divides each chain figure by the floor of
 * equal block size. It pairs them by benchmark name, so the registered names and the reporter's
 * string tests must change together.
 */
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <map>
#include <set>

namespace
{
    constexpr double sampleRate = 48000.0;

    // Noise bursts a little above the gate's threshold, 20 ms in every 150 ms: the gate opens and
    // closes several times a second, so the envelope runs through all of its stages.
    const juce::AudioBuffer<float>& gateMovingSignal()
    {
        // Built once, on the first call, which both benchmarks make before their timed loop. The
        // fixed seed gives the same noise in every run, so figures stay comparable.
        static const auto signal = []
        {
            juce::Random random (1);
            juce::AudioBuffer<float> s (2, (int) sampleRate);

            for (int i = 0; i < s.getNumSamples(); ++i)
            {
                // At 48 kHz, 7200 samples are 150 ms and 960 are 20 ms. The two levels are a
                // factor of 100, or 40 dB, apart.
                const float level = (i % 7200) < 960 ? 0.05f : 0.0005f;

                for (int ch = 0; ch < 2; ++ch)
                    s.setSample (ch, i, level * (random.nextFloat() * 2.0f - 1.0f));
            }

            return s;
        }();

        return signal;
    }

    // Takes the value in the parameter's own units and converts it, since setValueNotifyingHost
    // expects 0 to 1. The id must name an existing parameter.
    void setParameter (VostrelProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Inverting the rate turns frames per second into seconds per frame: an iteration of 64 frames
    // that takes 640 ns gives 1e-8.
    void addFrameCounter (benchmark::State& state, int framesPerIteration)
    {
        state.counters["frame"] = benchmark::Counter ((double) framesPerIteration,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    enum class Setting { defaults, heavyUp, heavyDown };

    void chain (benchmark::State& state, Setting setting)
    {
        const int blockSize = (int) state.range (0);
        const auto& source = gateMovingSignal();

        VostrelProcessor processor;
        // JUCE's prepareToPlay does not store these values itself; without this call
        // getSampleRate() and getBlockSize() would not report them.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        if (setting != Setting::defaults)
        {
            setParameter (processor, ParamIDs::rate, 1.0f);
            setParameter (processor, ParamIDs::envAmt, setting == Setting::heavyUp ? 4.0f : -4.0f);
            setParameter (processor, ParamIDs::reso, 12.0f);
        }

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int position = 0;

        for (auto _ : state)
        {
            // processBlock works in place, so the input is copied in afresh each time; otherwise
            // the chain would process its own output. The copy counts towards the measured time.
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, source, ch, position, blockSize);

            processor.processBlock (block, midi);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
            // The modulus keeps position + blockSize inside the signal. With 512 frames it is
            // 47488, so 47104 is followed by 47616 % 47488 = 128.
            position = (position + blockSize) % (source.getNumSamples() - blockSize);
        }

        addFrameCounter (state, blockSize);
    }

    // The floor: the filter alone, as the chain drives it: stereo, sample by sample, with a new
    // cutoff every 32 samples.
    void filterFloor (benchmark::State& state)
    {
        const int blockSize = (int) state.range (0);
        const auto& source = gateMovingSignal();

        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        filter.setResonance (12.0f);

        juce::AudioBuffer<float> block (2, blockSize);
        int position = 0;
        float cutoff = 1000.0f;

        for (auto _ : state)
        {
            juce::ScopedNoDenormals noDenormals;
            const float* inL = source.getReadPointer (0, position);
            const float* inR = source.getReadPointer (1, position);
            float* outL = block.getWritePointer (0);
            float* outR = block.getWritePointer (1);

            for (int start = 0; start < blockSize; start += 32)
            {
                // Climbs by 1 % per 32 samples and starts over once past 8000, after about 209
                // steps, so each update brings a different frequency.
                cutoff = cutoff > 8000.0f ? 1000.0f : cutoff * 1.01f;
                filter.setCutoffFrequency (cutoff);

                for (int i = start; i < std::min (start + 32, blockSize); ++i)
                {
                    outL[i] = filter.processSample (0, inL[i]);
                    outR[i] = filter.processSample (1, inR[i]);
                }
            }

            benchmark::DoNotOptimize (outL);
            benchmark::ClobberMemory();
            position = (position + blockSize) % (source.getNumSamples() - blockSize);
        }

        addFrameCounter (state, blockSize);
    }

    // Prints each chain figure as a multiple of the floor at the same block size.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            // With repetitions the median stands for the benchmark, otherwise its one run.
            for (const auto& run : runs)
            {
                const auto name = run.run_name.str();
                const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";

                // A median replaces what single runs stored before it, and once a name is in
                // medians no later single run can overwrite it. The counter is in seconds, hence
                // the factor.
                if ((median || (run.run_type == Run::RT_Iteration && medians.count (name) == 0)) && run.counters.count ("frame") > 0)
                    nsPerFrame[name] = run.counters.at ("frame").value * 1.0e9;

                if (median)
                    medians.insert (name);
            }

            ConsoleReporter::ReportRuns (runs);
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            printf ("\n%-28s %10s %8s %6s\n", "chain", "ns/frame", "x floor", "goal");

            for (const auto& [name, ns] : nsPerFrame)
            {
                if (name.rfind ("Chain", 0) != 0)
                    continue;

                // The block size is the last part of the name: "Chain/heavy+4/64" gives "64" and
                // looks up "FilterFloor/64". Without a floor result, as when the command line
                // filters it out, the row is skipped.
                const auto block = name.substr (name.rfind ('/') + 1);
                const auto floor = nsPerFrame.find ("FilterFloor/" + block);

                // A chain at 13 ns over a floor of 10 ns prints 1.300. The goal is only shown
                // beside it; nothing is compared with it.
                if (floor != nsPerFrame.end())
                    printf ("%-28s %10.2f %8.3f %6s\n", name.c_str(), ns, ns / floor->second, block == "64" ? "1.40" : "1.25");
            }
        }

    private:
        std::map<std::string, double> nsPerFrame;
        std::set<std::string> medians;
    };
}

BENCHMARK (filterFloor)->Name ("FilterFloor")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chain, defaults, Setting::defaults)->Name ("Chain/defaults")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chain, heavyUp, Setting::heavyUp)->Name ("Chain/heavy+4")->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (chain, heavyDown, Setting::heavyDown)->Name ("Chain/heavy-4")->Arg (64)->Arg (512);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    // Initialize has removed the flags it knows, so anything left over is a mistake such as a
    // misspelled flag.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
