// The shipped block processors: the kernel chosen once from the table below,
// bit for bit the reference's output (dsp/reference_processors.cpp), in the
// floating-point environment that output is defined in, whatever the host's.
//
// A vector kernel takes whole groups of its width starting at a ladder
// position that is a multiple of the width; the dispatcher hands the up to
// width-1 frames before the first such position, and the remainder after the
// last whole group, to the next row of the plan (narrower vectors, and the
// reference last; a forced kernel's plan is that kernel and the reference).
// Settings no host can produce through deriveBlockSettings (a ladder depth
// below 2, a negative ladder position) go to the reference.
#include "dsp/block_processors.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dsp/averaging_ladder.h"
#include "dsp/block_dispatch.h"
#include "dsp/fp_environment.h"
#include "dsp/reference_processors.h"

namespace fernquill {

namespace {

// The arithmetic of deriveBlockSettings, out of line so that it runs wholly
// inside the guard's environment (dsp/fp_environment.h).
__attribute__((noinline)) BlockSettings settingsFrom(float sampleRate, float inputParam, float outputParam,
                                                     float dryWetParam) noexcept
{
    BlockSettings s{};
    // A rate of minus infinity would scale every slew distance to minus
    // infinity (and a zero distance to NaN), and the weight would let that
    // through into every sample. It is taken as plus infinity, the rate the
    // weight already turns into a full step, as it does for a NaN rate.
    // Every other rate is used as given.
    if (std::isinf(sampleRate) && sampleRate < 0.0f) {
        sampleRate = std::numeric_limits<float>::infinity();
    }
    s.rateScale = rateScaleFor(sampleRate);
    s.ladderDepth = ladderDepthFor(s.rateScale);
    s.inputGain = static_cast<double>(inputParam) * kInputGainRange;
    s.wet = static_cast<double>(dryWetParam);
    s.outputGain = static_cast<double>(outputParam) * kOutputGainRange;
    s.dry = 1.0 - s.wet;
    return s;
}

}  // namespace

// Under the verified environment too: with denormals-are-zero on, a host's
// tiny Output value (1.4e-45) would otherwise be read as zero here.
BlockSettings deriveBlockSettings(float sampleRate, float inputParam, float outputParam, float dryWetParam) noexcept
{
    const detail::VerifiedEnvironment environment(detail::HostFlags::kRaisedStayInDefaultHost);
    return settingsFrom(sampleRate, inputParam, outputParam, dryWetParam);
}

namespace detail {

namespace {

// In order of preference: the automatic choice is the last row this machine
// runs (with the one exception in automaticKernel). Each architecture has
// its own rows after the reference.
constexpr Kernel kKernels[] = {
    {"reference", 1, cpu::kBaseline, nullptr, nullptr, "the per-frame form, one frame at a time"},
#if defined(__aarch64__)
    {"neon", neon::kWidth, neon::kFeatures, neon::processFloat, neon::processDouble,
     "two frames per vector, Advanced SIMD"},
#else
    {"sse2", sse2::kWidth, sse2::kFeatures, sse2::processFloat, sse2::processDouble,
     "two frames per vector, baseline x86-64"},
    {"fma128", fma128::kWidth, fma128::kFeatures, fma128::processFloat, fma128::processDouble,
     "two frames per vector, exact FMA-corrected products, for processors that split 256-bit operations"},
    {"avx2", avx2::kWidth, avx2::kFeatures, avx2::processFloat, avx2::processDouble,
     "four frames per vector, true divisions"},
    {"avx2-fma", avx2fma::kWidth, avx2fma::kFeatures, avx2fma::processFloat, avx2fma::processDouble,
     "four frames per vector, the shaper's divisions as exact FMA-corrected products"},
    {"avx512", avx512::kWidth, avx512::kFeatures, avx512::processFloat, avx512::processDouble,
     "eight frames per vector (AVX-512), exact FMA-corrected products"},
#endif
};

constexpr size_t kKernelCount = sizeof kKernels / sizeof kKernels[0];

// The vector widths below the widest that take the ragged ends of a block
// in the automatic plan, widest first. Measured on a Zen 5 with the
// eight-wide kernel (docs/performance.md): the four- and two-wide rows
// between it and the reference make short blocks and odd lengths cost a
// half to a third of what the reference's frames cost there.
constexpr int32_t kPlanWidths[] = {4, 2};

// The plan in use, and the one chosen at load that an override returns to.
// Both point to plans that live as long as the library.
std::atomic<const BlockPlan*> gActive{nullptr};
std::atomic<const BlockPlan*> gChosen{nullptr};

void fillDown(BlockPlan& plan) noexcept;

// Each row alone, its ragged ends on the reference: what a forced row runs.
const BlockPlan& planAlone(const Kernel& k) noexcept
{
    static const auto plans = [] {
        struct Plans {
            BlockPlan p[kKernelCount];
        } all{};
        for (size_t i = 0; i < kKernelCount; ++i) {
            all.p[i].rows[0] = &kKernels[i];
            all.p[i].rows[1] = &kKernels[0];
            all.p[i].count = i == 0 ? 1 : 2;
            fillDown(all.p[i]);
        }
        return all;
    }();
    return plans.p[&k - kKernels];
}

void listRunnable(const cpu::Machine& machine, char* text, size_t size) noexcept
{
    size_t at = 0;
    text[0] = '\0';
    for (const Kernel& k : kKernels) {
        if (kernelRuns(k, machine) && at + 1 < size) {
            const int n = std::snprintf(text + at, size - at, "%s%s", at == 0 ? "" : " ", k.name);
            at = n < 0 ? size : at + static_cast<size_t>(n);
        }
    }
}

// The kernel FERNQUILL_KERNEL names, alone, or the automatic choice's plan.
const BlockPlan& chosenPlan() noexcept
{
    const BlockPlan* chosen = gChosen.load(std::memory_order_acquire);
    if (chosen != nullptr) {
        return *chosen;
    }
    char message[320];
    const cpu::Machine& machine = cpu::machine();
    const char* setting = std::getenv("FERNQUILL_KERNEL");
    const Kernel& k = kernelForSetting(setting, machine, message, sizeof message);
    const bool pinned =
        setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "automatic") != 0 && message[0] == '\0';
    static const BlockPlan automatic = planFor(automaticKernel(machine), machine);
    const BlockPlan* plan = pinned ? &planAlone(k) : &automatic;
    const BlockPlan* expected = nullptr;
    if (gChosen.compare_exchange_strong(expected, plan, std::memory_order_acq_rel)) {
        if (message[0] != '\0') {
            std::fprintf(stderr, "fernquill: %s\n", message);
        }
        return *plan;
    }
    return *expected;
}

const BlockPlan& resolveActive() noexcept
{
    const BlockPlan* expected = nullptr;
    const BlockPlan* chosen = &chosenPlan();
    gActive.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel);
    return *gActive.load(std::memory_order_acquire);
}

// Resolved when the library is loaded, on the thread that loads it: the
// environment is read and any message printed there, not on an audio thread.
[[maybe_unused]] const bool gResolvedAtLoad = (resolveActive(), true);

inline void referenceFrames(SignalState& st, const BlockSettings& bs, const float* inL, const float* inR, float* outL,
                            float* outR, int32_t frames) noexcept
{
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    reference::processFloatBlock(st, bs, in, out, frames);
}

inline void referenceFrames(SignalState& st, const BlockSettings& bs, const double* inL, const double* inR,
                            double* outL, double* outR, int32_t frames) noexcept
{
    const double* in[2] = {inL, inR};
    double* out[2] = {outL, outR};
    reference::processDoubleBlock(st, bs, in, out, frames);
}

inline FloatBody bodyOf(const Kernel& k, const float*) noexcept
{
    return k.floatBody;
}

inline DoubleBody bodyOf(const Kernel& k, const double*) noexcept
{
    return k.doubleBody;
}

// The calls (of a body, or of the reference for a few frames) that
// runPlan makes for `frames` frames from ladder position `pos` on the plan's
// rows of these widths (the last 1, the reference), and whether it passes
// the block down to the next row whole. Integer work only, a few dozen
// operations at most: the plan has at most four rows.
struct PlanStep {
    int32_t calls;
    bool down;
};

constexpr PlanStep planStep(const int32_t* widths, int32_t count, int32_t pos, int32_t frames) noexcept
{
    if (count == 1) {
        return {1, false};
    }
    const int32_t w = widths[0];
    const int32_t lead = (w - (pos & (w - 1))) & (w - 1);
    if (frames - lead < w) {
        return {planStep(widths + 1, count - 1, pos, frames).calls, true};
    }
    const int32_t whole = ((frames - lead) / w) * w;
    const int32_t tail = frames - lead - whole;
    const int32_t here = (lead > 0 ? planStep(widths + 1, count - 1, pos, lead).calls : 0) + 1 +
                         (tail > 0 ? planStep(widths + 1, count - 1, pos + lead + whole, tail).calls : 0);
    if (count > 2 && frames < 4 * w) {
        const int32_t down = planStep(widths + 1, count - 1, pos, frames).calls;
        if (down < here) {
            return {down, true};
        }
    }
    return {here, false};
}

// The frames of a block on row `level`'s whole groups, and its ragged ends
// on the rows after it in the same way.
template <class Sample>
void runPlan(const BlockPlan& plan, int32_t level, SignalState& st, const BlockSettings& bs, const Sample* inL,
             const Sample* inR, Sample* outL, Sample* outR, int32_t frames) noexcept
{
    const Kernel& kernel = *plan.rows[level];
    const auto body = bodyOf(kernel, inL);
    if (level + 1 == plan.count || body == nullptr) {
        referenceFrames(st, bs, inL, inR, outL, outR, frames);
        return;
    }
    const int32_t w = kernel.width;
    const int32_t pos = st.ladderPos > 31 ? 0 : st.ladderPos;
    const int32_t lead = (w - (pos & (w - 1))) & (w - 1);
    // Each call of a body costs about as much as a few dozen frames of a
    // long block (its loops' start and end, its carried values), so a short
    // block goes to the next row in one piece where this one would cut it
    // into more calls (planStep).
    if (frames < 64 && ((plan.down[level][pos] >> frames) & 1u) != 0) {
        runPlan(plan, level + 1, st, bs, inL, inR, outL, outR, frames);
        return;
    }
    if (lead > 0) {
        runPlan(plan, level + 1, st, bs, inL, inR, outL, outR, lead);
    }
    const int32_t whole = ((frames - lead) / w) * w;
    if (whole > 0) {
        body(st, bs, inL + lead, inR + lead, outL + lead, outR + lead, whole);
    }
    const int32_t done = lead + whole;
    if (done < frames) {
        runPlan(plan, level + 1, st, bs, inL + done, inR + done, outL + done, outR + done, frames - done);
    }
}

// The pass-down table of a plan whose rows are set.
void fillDown(BlockPlan& plan) noexcept
{
    int32_t widths[BlockPlan::kMaxRows] = {};
    for (int32_t i = 0; i < plan.count; ++i) {
        widths[i] = plan.rows[i]->width;
    }
    for (int32_t i = 0; i < BlockPlan::kMaxRows; ++i) {
        for (int32_t p = 0; p < 32; ++p) {
            uint64_t bits = 0;
            if (i + 1 < plan.count) {
                for (int32_t f = 1; f < 64; ++f) {
                    if (planStep(widths + i, plan.count - i, p, f).down) {
                        bits |= uint64_t{1} << f;
                    }
                }
            }
            plan.down[i][p] = bits;
        }
    }
}

template <class Sample>
void dispatchBlock(const BlockPlan& plan, SignalState& st, const BlockSettings& bs, const Sample* const* inputs,
                   Sample* const* outputs, int32_t frames) noexcept
{
    if (frames <= 0) {
        return;
    }
    const Sample* inL = inputs[0];
    const Sample* inR = inputs[1];
    Sample* outL = outputs[0];
    Sample* outR = outputs[1];
    // One frame is the per-frame form's whatever the plan: no body call is
    // cheaper than one frame of it. Nor, in the double form with only the
    // shallow rungs (below 88.2 kHz), are two or three frames, where the
    // per-frame form has no dither and no deep rungs to pay for (measured
    // on Zen 5: 33 ns a frame against 41 to 45 on the two-wide row).
    const int32_t perFrameBelow = sizeof(Sample) == sizeof(double) && bs.ladderDepth < 4 ? 4 : 2;
    if (frames < perFrameBelow || bs.ladderDepth < kMinLadderDepth || st.ladderPos < 0) {
        referenceFrames(st, bs, inL, inR, outL, outR, frames);
        return;
    }
    runPlan(plan, 0, st, bs, inL, inR, outL, outR, frames);
}

}  // namespace

KernelList kernels() noexcept
{
    return {kKernels, sizeof kKernels / sizeof kKernels[0]};
}

const Kernel* findKernel(const char* name) noexcept
{
    if (name == nullptr) {
        return nullptr;
    }
    for (const Kernel& k : kKernels) {
        if (std::strcmp(k.name, name) == 0) {
            return &k;
        }
    }
    return nullptr;
}

bool kernelRuns(const Kernel& kernel, const cpu::Machine& machine) noexcept
{
    return (kernel.needs & ~machine.features & ~cpu::kBaseline) == 0;
}

bool kernelRuns(const Kernel& kernel) noexcept
{
    return kernelRuns(kernel, cpu::machine());
}

const Kernel& automaticKernel(const cpu::Machine& machine) noexcept
{
    const Kernel* best = &kKernels[0];
    const Kernel* narrowWithFma = nullptr;
    for (const Kernel& k : kKernels) {
        if (!kernelRuns(k, machine)) {
            continue;
        }
        best = &k;
        if (k.width > 1 && k.width <= 2 && (k.needs & cpu::kFma) != 0) {
            narrowWithFma = &k;
        }
    }
    // Where 256-bit operations are split in two, four lanes buy little over
    // two and cost the wider register file's pressure; two lanes with FMA's
    // exact products do the same work in fewer operations.
    if (cpu::splitsWideVectors(machine) && narrowWithFma != nullptr) {
        return *narrowWithFma;
    }
    return *best;
}

const Kernel& kernelForSetting(const char* value, const cpu::Machine& machine, char* message, size_t size) noexcept
{
    if (size > 0) {
        message[0] = '\0';
    }
    const Kernel& automatic = automaticKernel(machine);
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "automatic") == 0) {
        return automatic;
    }
    const Kernel* named = findKernel(value);
    if (named != nullptr && kernelRuns(*named, machine)) {
        return *named;
    }
    if (size == 0) {
        return automatic;
    }
    // The value is outside input: print at most 40 of its characters, and
    // nothing that could start a new line or move the cursor.
    char shown[41];
    size_t n = 0;
    for (; value[n] != '\0' && n + 1 < sizeof shown; ++n) {
        const auto c = static_cast<unsigned char>(value[n]);
        shown[n] = std::isprint(c) != 0 ? static_cast<char>(c) : '?';
    }
    shown[n] = '\0';
    char runs[160];
    listRunnable(machine, runs, sizeof runs);
    if (named == nullptr) {
        std::snprintf(message, size, "FERNQUILL_KERNEL=%s%s is not a kernel; this machine runs %s; using %s", shown,
                      value[n] != '\0' ? "..." : "", runs, automatic.name);
    } else {
        char missing[160];
        cpu::describe(named->needs & ~machine.features, missing, sizeof missing);
        std::snprintf(message, size, "FERNQUILL_KERNEL=%s needs %s, which this machine lacks; it runs %s; using %s",
                      shown, missing, runs, automatic.name);
    }
    return automatic;
}

BlockPlan planFor(const Kernel& widest, const cpu::Machine& machine) noexcept
{
    BlockPlan plan{};
    plan.rows[plan.count++] = &widest;
    for (int32_t w : kPlanWidths) {
        if (w >= plan.rows[plan.count - 1]->width || plan.count + 1 >= BlockPlan::kMaxRows) {
            continue;
        }
        const Kernel* narrow = nullptr;
        for (const Kernel& k : kKernels) {
            if (k.width == w && k.floatBody != nullptr && k.doubleBody != nullptr && kernelRuns(k, machine)) {
                narrow = &k;
            }
        }
        if (narrow != nullptr) {
            plan.rows[plan.count++] = narrow;
        }
    }
    if (plan.rows[plan.count - 1] != &kKernels[0]) {
        plan.rows[plan.count++] = &kKernels[0];
    }
    fillDown(plan);
    return plan;
}

const BlockPlan& activePlan() noexcept
{
    const BlockPlan* p = gActive.load(std::memory_order_acquire);
    return p != nullptr ? *p : resolveActive();
}

const Kernel& activeKernel() noexcept
{
    return *activePlan().rows[0];
}

bool setKernelOverride(const Kernel* kernel) noexcept
{
    if (kernel == nullptr) {
        gActive.store(&chosenPlan(), std::memory_order_release);
        return true;
    }
    if (kernel < kKernels || kernel >= kKernels + kKernelCount || !kernelRuns(*kernel)) {
        return false;
    }
    gActive.store(&planAlone(*kernel), std::memory_order_release);
    return true;
}

bool setPlanOverride(const BlockPlan& plan) noexcept
{
    static BlockPlan forced{};
    if (plan.count < 1 || plan.count > BlockPlan::kMaxRows || plan.rows[plan.count - 1] != &kKernels[0]) {
        return false;
    }
    for (int32_t i = 0; i < plan.count; ++i) {
        if (plan.rows[i] == nullptr || !kernelRuns(*plan.rows[i])) {
            return false;
        }
    }
    forced = plan;
    fillDown(forced);
    gActive.store(&forced, std::memory_order_release);
    return true;
}

// Out of line, so that no floating-point operation of the block can be moved
// across the guard's control-register writes.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void processFloatBlockUnguarded(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                                float* const* outputs, int32_t sampleFrames) noexcept
{
    dispatchBlock(activePlan(), state, settings, inputs, outputs, sampleFrames);
}

#if defined(__GNUC__)
__attribute__((noinline))
#endif
void processDoubleBlockUnguarded(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                                 double* const* outputs, int32_t sampleFrames) noexcept
{
    dispatchBlock(activePlan(), state, settings, inputs, outputs, sampleFrames);
}

}  // namespace detail

void processFloatBlock(SignalState& state, const BlockSettings& settings, const float* const* inputs,
                       float* const* outputs, int32_t sampleFrames) noexcept
{
    const detail::VerifiedEnvironment environment(detail::HostFlags::kRaisedStayInDefaultHost);
    detail::processFloatBlockUnguarded(state, settings, inputs, outputs, sampleFrames);
}

void processDoubleBlock(SignalState& state, const BlockSettings& settings, const double* const* inputs,
                        double* const* outputs, int32_t sampleFrames) noexcept
{
    const detail::VerifiedEnvironment environment(detail::HostFlags::kRaisedStayInDefaultHost);
    detail::processDoubleBlockUnguarded(state, settings, inputs, outputs, sampleFrames);
}

}  // namespace fernquill
