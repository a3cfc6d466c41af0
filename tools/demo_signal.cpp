// Writes the demo signal the README's main command runs through the plug-in:
// a few seconds of stereo music-like material (a bass line, a chord with slow
// movement, noise bursts as a stand-in for drums, a fade to digital silence)
// as a 32-bit float WAV. Deterministic: the same file on every machine.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr double kSeconds = 6.0;

// A small fixed generator so the file never depends on the C library.
struct Lcg {
    uint32_t state = 12345u;
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo_signal OUT.wav\n");
        return 2;
    }
    const int frames = static_cast<int>(kRate * kSeconds);
    std::vector<float> interleaved(static_cast<size_t>(frames) * 2);
    Lcg noise;
    const double bassNotes[] = {55.0, 55.0, 73.42, 65.41};
    const double chord[] = {220.0, 277.18, 329.63, 440.0};
    double burst = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double beat = std::fmod(t, 0.5);
        const double bassFreq = bassNotes[static_cast<int>(t / 1.5) % 4];
        const double bass = 0.45 * std::sin(2.0 * kPi * bassFreq * t) * std::exp(-beat * 3.0);
        double pad = 0.0;
        for (int k = 0; k < 4; ++k) {
            pad += 0.07 * std::sin(2.0 * kPi * chord[k] * t + 0.3 * std::sin(2.0 * kPi * 0.2 * t * (k + 1)));
        }
        if (beat < 1.0 / kRate) {
            burst = 0.5;
        }
        burst *= 0.9993;
        const double hit = burst * noise.next();
        const double fade = 0.8 * (t < 5.0 ? 1.0 : (t < 5.5 ? (5.5 - t) * 2.0 : 0.0));
        interleaved[2 * i] = static_cast<float>(fade * (bass + pad + hit));
        interleaved[2 * i + 1] = static_cast<float>(fade * (bass + 0.8 * pad - hit * 0.7));
    }

    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "demo_signal: cannot write '%s': %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_writef_float(f, interleaved.data(), frames);
    sf_close(f);
    if (written != frames) {
        std::fprintf(stderr, "demo_signal: short write to '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
