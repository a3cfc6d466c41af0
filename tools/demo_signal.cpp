// Writes the demo signal the README's main command runs through the plug-in:
// a few seconds of stereo music-like material (a bass line, a chord with slow
// movement, noise bursts as a stand-in for drums, a fade to digital silence)
// as a 32-bit float WAV. Deterministic: the same file on every machine.
// The defaults write the file the demo uses; --rate and --seconds change
// the sample rate and the length (the fade always takes the last second).
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kExitUsage = 2;
constexpr double kMinSeconds = 0.1, kMaxSeconds = 600.0;
constexpr int kMinRate = 8000, kMaxRate = 384000;

// A small fixed generator so the file never depends on the C library.
struct Lcg {
    uint32_t state = 12345u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::string output;
    int rate = 48000;
    double seconds = 6.0;
    CLI::App app{"demo_signal: write the demo's test signal, stereo music-like material, as a 32-bit float WAV",
                 "demo_signal"};
    app.option_defaults()->always_capture_default();
    app.add_option("output", output, "WAV file to write")->required();
    app.add_option("--rate", rate, "Sample rate in Hz")->check(CLI::Range(kMinRate, kMaxRate));
    app.add_option("--seconds", seconds, "Length in seconds")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                if (end == text.c_str() || *end != '\0' || !(v >= kMinSeconds && v <= kMaxSeconds))
                    return "'" + text + "' is not a length from 0.1 to 600 seconds";
                return {};
            },
            "0.1 .. 600"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e); // --help
        std::fprintf(stderr, "demo_signal: %s\n", e.what());
        return kExitUsage;
    }
    const int frames = static_cast<int>(std::lround(rate * seconds));
    const double fadeStart = std::max(0.0, seconds - 1.0), fadeEnd = fadeStart + 0.5;
    // The noise bursts decay at the same speed in seconds whatever the rate.
    const double burstDecay = std::pow(0.9993, 48000.0 / rate);
    std::vector<float> interleaved(static_cast<size_t>(frames) * 2);
    Lcg noise;
    const double bassNotes[] = {55.0, 55.0, 73.42, 65.41};
    const double chord[] = {220.0, 277.18, 329.63, 440.0};
    double burst = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::fmod(t, 0.5);
        const double bassFreq = bassNotes[static_cast<int>(t / 1.5) % 4];
        const double bass = 0.45 * std::sin(2.0 * kPi * bassFreq * t) * std::exp(-beat * 3.0);
        double pad = 0.0;
        for (int k = 0; k < 4; ++k) {
            pad += 0.07 * std::sin(2.0 * kPi * chord[k] * t + 0.3 * std::sin(2.0 * kPi * 0.2 * t * (k + 1)));
        }
        if (beat < 1.0 / rate) {
            burst = 0.5;
        }
        burst *= burstDecay;
        const double hit = burst * noise.next();
        const double fade = 0.8 * (t < fadeStart ? 1.0 : (t < fadeEnd ? (fadeEnd - t) * 2.0 : 0.0));
        interleaved[2 * i] = static_cast<float>(fade * (bass + pad + hit));
        interleaved[2 * i + 1] = static_cast<float>(fade * (bass + 0.8 * pad - hit * 0.7));
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(output.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "demo_signal: cannot write '%s': %s\n", output.c_str(), sf_strerror(nullptr));
        return 1;
    }
    // No PEAK chunk: it carries the time of writing.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const sf_count_t written = sf_writef_float(f, interleaved.data(), frames);
    sf_close(f);
    if (written != frames) {
        std::fprintf(stderr, "demo_signal: short write to '%s'\n", output.c_str());
        return 1;
    }
    return 0;
}
