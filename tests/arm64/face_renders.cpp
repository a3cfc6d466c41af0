// Renders a fixed set of scenarios through each plug-in face, loaded as a
// host loads it, and writes every output sample's bytes to one file: the
// x86-64 build and the arm64 build (under qemu) must write identical files.
//
//   fernquill_face_renders [--flush-to-zero] <Fernquill.so> <fernquill.lv2 library> <Fernquill.clap>
//                          <Fernquill.vst3 library> <output file>
//
// With --flush-to-zero every call into a face runs as a flushing host runs
// it (FZ in FPCR on AArch64; FTZ and DAZ in MXCSR on x86-64), and must still
// write the bytes of a run without it.
//
// Each scenario is a sample rate, a parameter setting and a sample width
// over one test signal (loud stretches into the shaper's ceiling, music,
// digital silence where the input guard draws on the noise words, values
// below the guard's threshold), in ragged host blocks, on a fresh instance
// seeded as a host process seeds it. One line per scenario on standard
// output names it with a hash of its samples, so that two runs' lines show
// which scenario differs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "dsp/output_stage.h"
#include "tests/clap/clap_support.h"
#include "tests/lv2/lv2_support.h"
#include "tests/vst3/vst3_support.h"

namespace {

using namespace fernquill;

constexpr int kFrames = 6000;
constexpr uint32_t kBlocks[] = {64, 1, 3, 128, 7, 512, 33, 256, 1000};
constexpr unsigned kSeed = 77;  // the C library's generator seeds each instance's noise words

struct Setting {
    const char* name;
    float values[kParamCount];
};
const Setting kSettings[] = {
    {"defaults", {kParams[kInput].defaultValue, kParams[kOutput].defaultValue, kParams[kDryWet].defaultValue}},
    {"driven and mixed", {0.35f, 1.0f, 0.7f}},
    {"hot, half out, mostly dry", {0.9f, 0.5f, 0.3f}},
    {"full drive, tiny output", {1.0f, 1.4e-45f, 1.0f}},
};
const double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0, 705600.0};

bool gHostFlushes = false;

// The host's floating-point modes around one call into a face.
class HostModes {
public:
    HostModes() noexcept
    {
        if (!gHostFlushes) return;
#if defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(uint64_t{1} << 24));
#elif defined(__x86_64__)
        _mm_setcsr(0x1F80u | 0x8000u | 0x0040u);
#endif
    }
    ~HostModes()
    {
        if (!gHostFlushes) return;
#if defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(uint64_t{0}));
#elif defined(__x86_64__)
        _mm_setcsr(0x1F80u);
#endif
    }
    HostModes(const HostModes&) = delete;
    HostModes& operator=(const HostModes&) = delete;
};

template <class Sample, class Process>
void blocksOf(int frames, const Sample* inL, const Sample* inR, Sample* outL, Sample* outR, Process&& process)
{
    int at = 0;
    for (size_t b = 0; at < frames; ++b) {
        const int n = std::min(static_cast<int>(kBlocks[b % std::size(kBlocks)]), frames - at);
        {
            const HostModes modes;
            process(inL + at, inR + at, outL + at, outR + at, n);
        }
        at += n;
    }
}

class Output {
public:
    explicit Output(const char* path) : file_(std::fopen(path, "wb")) {}
    ~Output()
    {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr && !failed_; }

    template <class Sample>
    void add(const std::string& scenario, const std::vector<Sample>& l, const std::vector<Sample>& r)
    {
        uint64_t hash = 14695981039346656037u;  // FNV-1a over the bytes written
        for (const std::vector<Sample>* channel : {&l, &r}) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(channel->data());
            const size_t size = channel->size() * sizeof(Sample);
            for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
            failed_ |= file_ == nullptr || std::fwrite(bytes, 1, size, file_) != size;
        }
        std::printf("%016llx %s\n", static_cast<unsigned long long>(hash), scenario.c_str());
    }

private:
    std::FILE* file_;
    bool failed_ = false;
};

std::string nameOf(const char* face, double rate, const Setting& s, int bits)
{
    return std::string(face) + " " + std::to_string(static_cast<int>(rate)) + " Hz, " + s.name + ", " +
           std::to_string(bits) + "-bit";
}

template <class Sample>
bool renderVst(const facetest::Library& lib, Output& out, const std::vector<double>& l, const std::vector<double>& r)
{
    const std::vector<Sample> inL(l.begin(), l.end()), inR(r.begin(), r.end());
    for (double rate : kRates) {
        for (const Setting& s : kSettings) {
            std::srand(kSeed);
            claptest::VstInstance fx(lib, narrowToFloat(rate));
            if (fx.e == nullptr) return false;
            for (int32_t p = 0; p < kParamCount; ++p) fx.e->setParameter(fx.e, p, s.values[p]);
            std::vector<Sample> outL(kFrames), outR(kFrames);
            blocksOf<Sample>(kFrames, inL.data(), inR.data(), outL.data(), outR.data(),
                             [&](const Sample* a, const Sample* b, Sample* c, Sample* d, int n) {
                                 fx.process(a, b, c, d, n);
                             });
            out.add(nameOf("vst2", rate, s, sizeof(Sample) * 8), outL, outR);
        }
    }
    return true;
}

bool renderLv2(const facetest::Library& lib, Output& out, const std::vector<double>& l, const std::vector<double>& r)
{
    const LV2_Descriptor* d = lv2test::descriptorOf(lib);
    if (d == nullptr) return false;
    const std::vector<float> inL(l.begin(), l.end()), inR(r.begin(), r.end());
    for (double rate : kRates) {
        for (const Setting& s : kSettings) {
            std::srand(kSeed);
            lv2test::Lv2Instance fx(d, rate);
            if (fx.h == nullptr) return false;
            std::memcpy(fx.controls, s.values, sizeof fx.controls);
            if (d->activate != nullptr) d->activate(fx.h);
            std::vector<float> outL(kFrames), outR(kFrames);
            blocksOf<float>(kFrames, inL.data(), inR.data(), outL.data(), outR.data(),
                            [&](const float* a, const float* b, float* c, float* e, int n) {
                                fx.connectAudio(a, b, c, e);
                                d->run(fx.h, static_cast<uint32_t>(n));
                            });
            if (d->deactivate != nullptr) d->deactivate(fx.h);
            out.add(nameOf("lv2", rate, s, 32), outL, outR);
        }
    }
    return true;
}

template <class Sample>
bool renderClap(const claptest::Entry& e, Output& out, const std::vector<double>& l, const std::vector<double>& r)
{
    if (e.factory == nullptr) return false;
    const std::vector<Sample> inL(l.begin(), l.end()), inR(r.begin(), r.end());
    for (double rate : kRates) {
        for (const Setting& s : kSettings) {
            claptest::TestHost host;
            std::srand(kSeed);
            claptest::Instance fx(e, host);
            if (fx.p == nullptr || !fx.p->activate(fx.p, rate, 1, 4096) || !fx.p->start_processing(fx.p)) {
                return false;
            }
            claptest::EventList events;
            for (uint32_t p = 0; p < kParamCount; ++p) events.add(0, p, s.values[p]);
            std::vector<Sample> outL(kFrames), outR(kFrames);
            bool ok = true;
            blocksOf<Sample>(kFrames, inL.data(), inR.data(), outL.data(), outR.data(),
                             [&](const Sample* a, const Sample* b, Sample* c, Sample* d, int n) {
                                 claptest::Block<Sample> block(a, b, c, d, static_cast<uint32_t>(n), events.list());
                                 ok &= fx.p->process(fx.p, &block.process) == clap::kProcessContinue;
                                 events.clear();
                             });
            fx.p->stop_processing(fx.p);
            if (!ok) return false;
            out.add(nameOf("clap", rate, s, sizeof(Sample) * 8), outL, outR);
        }
    }
    return true;
}

// The VST 3 processor as its host wires it (tests/vst3's small host), the
// setting sent as each parameter's change at the first block's start.
template <class Sample>
bool renderVst3(vst3test::Module& m, Output& out, const std::vector<double>& l, const std::vector<double>& r)
{
    if (m.factory == nullptr) return false;
    const std::vector<Sample> inL(l.begin(), l.end()), inR(r.begin(), r.end());
    const vst3::int32 size = sizeof(Sample) == sizeof(double) ? vst3::kSample64 : vst3::kSample32;
    for (double rate : kRates) {
        for (const Setting& s : kSettings) {
            vst3test::HostApplication app;
            std::srand(kSeed);
            vst3test::Plugin fx(m, app);
            if (fx.processor == nullptr || !fx.start(size, rate)) return false;
            vst3test::Changes changes;
            for (vst3::ParamID p = 0; p < static_cast<vst3::ParamID>(kParamCount); ++p) changes.add(p, 0, static_cast<double>(s.values[p]));
            std::vector<Sample> outL(kFrames), outR(kFrames);
            bool ok = true;
            blocksOf<Sample>(kFrames, inL.data(), inR.data(), outL.data(), outR.data(),
                             [&](const Sample* a, const Sample* b, Sample* c, Sample* d, int n) {
                                 vst3test::Block<Sample> block(a, b, c, d, n, &changes);
                                 ok &= fx.processor->process(&block.data) == vst3::kResultOk;
                                 changes.clear();
                             });
            if (!ok) return false;
            out.add(nameOf("vst3", rate, s, sizeof(Sample) * 8), outL, outR);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--flush-to-zero") == 0) {
        gHostFlushes = true;
        ++argv;
        --argc;
    }
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s [--flush-to-zero] <Fernquill.so> <LV2 library> <Fernquill.clap> <VST 3 library> "
                     "<output file>\n",
                     argv[0]);
        return 2;
    }
    const std::vector<double> l = claptest::testSignal(kFrames, 1), r = claptest::testSignal(kFrames, 2);
    Output out(argv[5]);
    const facetest::Library vst(argv[1]);
    const facetest::Library lv2(argv[2]);
    const claptest::Entry clapEntry(argv[3]);
    vst3test::Module vst3Module(argv[4]);
    const struct {
        const char* face;
        bool ok;
    } results[] = {
        {"VST 2.4 (32-bit)", renderVst<float>(vst, out, l, r)},
        {"VST 2.4 (64-bit)", renderVst<double>(vst, out, l, r)},
        {"LV2", renderLv2(lv2, out, l, r)},
        {"CLAP (32-bit)", renderClap<float>(clapEntry, out, l, r)},
        {"CLAP (64-bit)", renderClap<double>(clapEntry, out, l, r)},
        {"VST 3 (32-bit)", renderVst3<float>(vst3Module, out, l, r)},
        {"VST 3 (64-bit)", renderVst3<double>(vst3Module, out, l, r)},
    };
    int status = 0;
    for (const auto& res : results) {
        if (!res.ok) {
            std::fprintf(stderr, "face_renders: the %s face did not load or refused a scenario\n", res.face);
            status = 1;
        }
    }
    if (!out.ok()) {
        std::fprintf(stderr, "face_renders: cannot write %s\n", argv[5]);
        status = 1;
    }
    return status;
}
