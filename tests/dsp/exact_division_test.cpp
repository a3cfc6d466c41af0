// The shaper's divisions as a product and one fused multiply-add
// (dsp/exact_division.h): the per-constant facts its proof rests on, checked
// exactly; the four-lane form against the true division, bit for bit, on
// tables of edges and on tens of millions of random operands; and the FMA
// build of the block processors against the reference where the shaper's
// input straddles the bound below which it divides.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/block_dispatch.h"
#include "dsp/block_processors.h"
#include "dsp/exact_division.h"
#include "dsp/reference_processors.h"
#include "dsp/saturator.h"
#include "test_support.h"

namespace fernquill {
namespace {

using test::bitsOf;

double fromBits(uint64_t b)
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

bool haveFmaPath()
{
    const detail::Kernel* k = detail::findKernel("avx2-fma");
    return k != nullptr && detail::kernelRuns(*k);
}

// The true division, at run time.
double trueQuotient(double x, double c)
{
    volatile double vc = c;
    return x / vc;
}

struct Facts {
    uint64_t oddPart;  // C
    int exponent;      // g
    double d;          // y*c - 1
};

Facts factsOf(const ExactDivisor& k)
{
    int e = 0;
    const double m = std::frexp(k.divisor, &e);
    uint64_t oddPart = static_cast<uint64_t>(std::ldexp(m, 53));
    int g = e - 53;
    while ((oddPart & 1u) == 0) {
        oddPart >>= 1;
        ++g;
    }
    return {oddPart, g, std::fma(k.reciprocal, k.divisor, -1.0)};
}

TEST(ExactDivision, EveryShaperConstantMeetsTheConditionsOfTheProof)
{
    const double inSaturate[5] = {6.0, 69.0, 2530.08, 224985.6, 9979200.0};
    for (int i = 0; i < 5; ++i) {
        const ExactDivisor& k = kShaperDivisors[i];
        SCOPED_TRACE(k.divisor);
        ASSERT_EQ(bitsOf(k.divisor), bitsOf(inSaturate[i]));
        volatile double one = 1.0;
        ASSERT_EQ(bitsOf(k.reciprocal), bitsOf(one / k.divisor));

        const Facts f = factsOf(k);
        // (a) C odd, at least 3.
        EXPECT_EQ(f.oddPart % 2, 1u);
        EXPECT_GE(f.oddPart, 3u);
        EXPECT_LT(f.oddPart, uint64_t{1} << 53);
        EXPECT_EQ(std::ldexp(static_cast<double>(f.oddPart), f.exponent), k.divisor);

        // (b) d exact (the fused form here, the split one the compiler
        // folded), 2^-100 <= |d| <= 2^-53, and y' = RN(-d/c).
        EXPECT_EQ(bitsOf(f.d), bitsOf(productMinusOne(k.reciprocal, k.divisor)));
        EXPECT_GE(std::fabs(f.d), 0x1p-100);
        EXPECT_LE(std::fabs(f.d), 0x1p-53);
        volatile double divisor = k.divisor;
        EXPECT_EQ(bitsOf(k.remainder), bitsOf(-f.d / divisor));

        // (c) F = 2^55 * c * C * (|e| + 2^-53 |y'|) < 1, e = y' + d/c. e * c
        // = y'*c + d exactly, and y'*c = p + r exactly (r by fma); p is
        // within a factor two of -d, so p + d is exact. |e*c| is then at
        // most |p + d| + |r|; each operation below rounds by at most 2^-53
        // relative, so kUp (a factor above all of them together) turns the
        // computed values into upper bounds.
        const double p = k.remainder * k.divisor;
        const double r = std::fma(k.remainder, k.divisor, -p);
        const double kUp = 1.0 + 0x1p-48;
        const double ec = (std::fabs(p + f.d) + std::fabs(r)) * kUp;
        const double tail = std::ldexp(std::fabs(k.remainder) * k.divisor, -53) * kUp;
        const double bound = std::ldexp(static_cast<double>(f.oddPart) * (ec + tail) * kUp * kUp, 55);
        EXPECT_LT(bound, 1.0);
        std::printf("c = %-10.10g C = %llu g = %d d = %a y' = %a F < %.3g\n", k.divisor,
                    static_cast<unsigned long long>(f.oddPart), f.exponent, f.d, k.remainder, bound);
    }
}

// Checks a batch against the true division, bit for bit.
void expectTrueQuotients(int index, const std::vector<double>& x, const char* what)
{
    std::vector<double> out(x.size());
#if defined(__x86_64__) || defined(__i386__)
    detail::avx2fma::divideByShaperDivisor(index, x.data(), out.data(), static_cast<int32_t>(x.size()));
#else
    // Only x86-64 builds the product form; its tests skip elsewhere.
    ADD_FAILURE() << "no product form in this build";
#endif
    const double c = kShaperDivisors[index].divisor;
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = trueQuotient(x[i], c);
        if (bitsOf(out[i]) != bitsOf(want)) {
            ADD_FAILURE() << what << ": " << std::hexfloat << x[i] << " / " << c << " gave " << out[i] << ", not "
                          << want;
            return;
        }
    }
}

TEST(ExactDivision, EdgesAgainstTheTrueDivision)
{
    if (!haveFmaPath()) {
        GTEST_SKIP() << "no AVX2 with FMA on this machine";
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 5; ++k) {
        const double c = kShaperDivisors[k].divisor;
        std::vector<double> x = {0.0,
                                 -0.0,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 0x1.fffffffffffffp-1023,
                                 DBL_MIN,
                                 -DBL_MIN,
                                 DBL_MAX,
                                 -DBL_MAX,
                                 inf,
                                 -inf,
                                 std::nan(""),
                                 -std::nan(""),
                                 fromBits(0x7ff0000000000001),
                                 1.0,
                                 -1.0,
                                 c,
                                 -c,
                                 kClampBound,
                                 std::pow(kClampBound, 11.0),
                                 0x1p-81,
                                 0x1p-891};
        // Around the ends of the range where the product form is used: q
        // near 2^-920 and 2^1000, both sides.
        for (double edge : {0x1p-920, 0x1p1000, 0x1p-900}) {
            double v = edge * c;
            for (int s = 0; s < 8; ++s) {
                v = std::nextafter(v, 0.0);
            }
            for (int s = 0; s < 16; ++s) {
                x.push_back(v);
                x.push_back(-v);
                v = std::nextafter(v, inf);
            }
        }
        // Multiples of c and their neighbours; powers of two and theirs.
        for (double m : {1.0, 2.0, 3.0, 7.0, 1024.0, 12345.0, 0x1p52 - 1.0, 0x1.8p40}) {
            const double v = m * c;
            x.insert(x.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, inf), -v});
        }
        for (int e = -1074; e <= 1023; e += 7) {
            const double v = std::ldexp(1.0, e);
            x.insert(x.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, inf)});
        }
        expectTrueQuotients(k, x, "edge");
    }
}

// A double near the midpoint between q and its upper neighbour times c:
// where the quotient is hardest to round.
double nearMidpoint(std::mt19937_64& rng, double c, int spreadExp)
{
    const double q = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, spreadExp);
    const double halfUlp = (std::nextafter(q, 1e308) - q) * 0.5;
    // RN((q + halfUlp) * c): halfUlp * c is exact, so one fused rounding.
    double v = std::fma(q, c, halfUlp * c);
    const int nudge = static_cast<int>(rng() % 9) - 4;
    for (int s = 0; s < (nudge < 0 ? -nudge : nudge); ++s) {
        v = std::nextafter(v, nudge < 0 ? 0.0 : 1e308);
    }
    return (rng() & 1) ? v : -v;
}

TEST(ExactDivision, RandomOperandsAgainstTheTrueDivision)
{
    if (!haveFmaPath()) {
        GTEST_SKIP() << "no AVX2 with FMA on this machine";
    }
    std::mt19937_64 rng(20261222);
    std::uniform_real_distribution<double> clamped(-kClampBound, kClampBound);
    std::uniform_real_distribution<double> shaperRange(-9800.0, 9800.0);
    constexpr size_t kBatch = 1 << 14;
    constexpr int kBatches = 1 << 9;  // 5 * 2^9 * 2^14 = 42 million quotients
    std::vector<double> x(kBatch);
    for (int k = 0; k < 5; ++k) {
        const double c = kShaperDivisors[k].divisor;
        for (int b = 0; b < kBatches; ++b) {
            for (size_t i = 0; i < kBatch; ++i) {
                double v = 0.0;
                switch (rng() % 8) {
                case 0: {  // the shaper's own powers of a clamped w
                    const double w = clamped(rng);
                    const double w2 = w * w;
                    v = w * w2;
                    for (int p = static_cast<int>(rng() % 5); p > 0; --p) {
                        v = v * w2;
                    }
                    break;
                }
                case 1:
                    v = shaperRange(rng);
                    break;
                case 2:  // any bit pattern: every exponent, subnormals, infinities, NaNs
                    v = fromBits(rng());
                    break;
                case 3: {  // any exponent, weighted towards the ends
                    const int e = static_cast<int>(rng() % 2098) - 1074;
                    v = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, e);
                    break;
                }
                case 4: {  // near an integer or random multiple of c
                    double m = static_cast<double>(rng() % 100000 + 1);
                    if (rng() & 1) {
                        m = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52,
                                       static_cast<int>(rng() % 200) - 100);
                    }
                    v = m * c;
                    for (int s = static_cast<int>(rng() % 7) - 3; s != 0; s += s < 0 ? 1 : -1) {
                        v = std::nextafter(v, s < 0 ? 0.0 : 1e308);
                    }
                    break;
                }
                case 5:
                    v = nearMidpoint(rng, c, static_cast<int>(rng() % 60) - 40);
                    break;
                case 6:
                    v = nearMidpoint(rng, c, static_cast<int>(rng() % 1900) - 920);
                    break;
                default: {  // powers of two, their neighbours, zeros, subnormals
                    const int e = static_cast<int>(rng() % 2098) - 1074;
                    v = std::ldexp(1.0, e);
                    switch (rng() % 4) {
                    case 0:
                        v = std::nextafter(v, 0.0);
                        break;
                    case 1:
                        v = std::nextafter(v, 1e308);
                        break;
                    case 2:
                        v = (rng() % 16 == 0) ? 0.0 : v;
                        break;
                    default:
                        break;
                    }
                    break;
                }
                }
                x[i] = (rng() & 1) ? -v : v;
            }
            expectTrueQuotients(k, x, "random");
            if (HasFailure()) {
                return;
            }
        }
    }
}

// The FMA build divides a group whose clamped w has a lane below 2^-81;
// input gains spread the shaper's input across that bound, within and between
// groups, at a shallow and a deep ladder, in both sample widths.
template <typename T>
void expectReferenceBitsNearTheBound(int32_t depth)
{
    std::mt19937 rng(static_cast<uint32_t>(depth) * 31u + sizeof(T));
    const test::Stereo<T> input = test::testSignal<T>(2048, 11);
    for (double gain : {0x1p-70, 0x1p-79, 0x1p-81, 0x1p-83, 0x1p-90, 0x1p-200, 1.0}) {
        BlockSettings bs{};
        bs.rateScale = 1.0;
        bs.ladderDepth = depth;
        bs.inputGain = gain;
        bs.outputGain = 0x1p60;
        bs.wet = 1.0;
        bs.dry = 0.0;
        SignalState fast = test::freshState();
        SignalState ref = fast;
        test::Stereo<T> outFast(input.size()), outRef(input.size());
        for (size_t i = 0; i < input.size();) {
            const int32_t n =
                std::min<int32_t>(static_cast<int32_t>(rng() % 300) + 1, static_cast<int32_t>(input.size() - i));
            test::processBlock(fast, bs, &input.l[i], &input.r[i], &outFast.l[i], &outFast.r[i], n);
            const T* in[2] = {&input.l[i], &input.r[i]};
            T* out[2] = {&outRef.l[i], &outRef.r[i]};
            if constexpr (sizeof(T) == sizeof(float)) {
                reference::processFloatBlock(ref, bs, in, out, n);
            } else {
                reference::processDoubleBlock(ref, bs, in, out, n);
            }
            ASSERT_TRUE(test::sameState(fast, ref)) << "gain " << gain << " depth " << depth << " frame " << i;
            i += static_cast<size_t>(n);
        }
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(bitsOf(outFast.l[i]), bitsOf(outRef.l[i])) << "gain " << gain << " frame " << i;
            ASSERT_EQ(bitsOf(outFast.r[i]), bitsOf(outRef.r[i])) << "gain " << gain << " frame " << i;
        }
    }
}

// The vector rows read the range from the square every shaper takes first:
// w * w >= 2^-162 must say exactly what |w| >= 2^-81 says, on both sides of
// the bound and at its ends.
TEST(ExactDivision, TheSquareBoundSaysWhatTheBoundSays)
{
    const double square = kExactQuotientMinClamped * kExactQuotientMinClamped;
    ASSERT_EQ(square, 0x1p-162);
    for (double sign : {1.0, -1.0}) {
        for (double start : {kExactQuotientMinClamped, 0x1p-80, 0x1p-82}) {
            double up = sign * start, down = sign * start;
            for (int s = 0; s < 4096; ++s) {
                for (double w : {up, down}) {
                    ASSERT_EQ(w * w >= square, std::fabs(w) >= kExactQuotientMinClamped) << w;
                }
                up = std::nextafter(up, sign * 1.0);
                down = std::nextafter(down, 0.0);
            }
        }
    }
    for (double w : {0.0, -0.0, 0x1p-1074, 0x1p-600, 0x1p-81 * (1 - 0x1p-53), 0x1p-81 * (1 + 0x1p-52), kClampBound}) {
        ASSERT_EQ(w * w >= square, std::fabs(w) >= kExactQuotientMinClamped) << w;
    }
}

TEST(ExactDivision, BlocksMatchTheReferenceAroundTheDividingBound)
{
    if (!haveFmaPath()) {
        GTEST_SKIP() << "no AVX2 with FMA on this machine";
    }
    struct Forced {
        Forced() { ok = detail::setKernelOverride(detail::findKernel("avx2-fma")); }
        ~Forced() { detail::setKernelOverride(nullptr); }
        bool ok;
    } forced;
    ASSERT_TRUE(forced.ok);
    for (int32_t depth : {2, 3, 5, 33}) {
        expectReferenceBitsNearTheBound<double>(depth);
        expectReferenceBitsNearTheBound<float>(depth);
    }
}

}  // namespace
}  // namespace fernquill
