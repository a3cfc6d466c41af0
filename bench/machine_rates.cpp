// The machine's own rates, measured in the benchmark's rounds beside the
// kernels: a clock reference (a chain of dependent integer additions, one
// cycle each on every x86-64 core the project has met, so additions per
// nanosecond is the core's clock in GHz at that moment, turbo and all), and
// the sustained rate of the vector multiply, fused multiply-add and add
// instructions, each over ten independent chains so that the pipes and not
// the latency set the pace. The vector loops are written in assembly so that
// no compiler can fold, fuse or reorder them; each keeps its values at 1.0
// (products with 1.0, additions and fused terms of 0.0), so nothing becomes
// subnormal or overflows. Compiled with AVX-512 named where the compiler has
// it (the 512-bit probes exist only then); the caller checks the machine.
#include "bench/machine_rates.h"

namespace fernquill::bench {

namespace {

const double kOne = 1.0;
const double kZero = 0.0;

}  // namespace

#if defined(__x86_64__)

void clockChain(int64_t rounds) noexcept
{
    // 20 dependent additions per round; the loop's own count runs beside them.
    int64_t a = 0;
    asm volatile("1:\n\t"
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                 "dec %1\n\t"
                 "jnz 1b\n\t"
                 : "+r"(a), "+r"(rounds)
                 :
                 : "cc");
}

#define FQ_TEN(op) op(0) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(8) op(9)
#define FQ_ALL(op) FQ_TEN(op) op(10) op(11) op(14) op(15)

// The 256-bit probes: ymm0..ymm9 the chains, ymm12 = 1.0, ymm13 = 0.0.
#define FQ_Y_SET(i) "vbroadcastsd (%1), %%ymm" #i "\n\t"
#define FQ_Y_MUL(i) "vmulpd %%ymm12, %%ymm" #i ", %%ymm" #i "\n\t"
#define FQ_Y_ADD(i) "vaddpd %%ymm13, %%ymm" #i ", %%ymm" #i "\n\t"
#define FQ_Y_FMA(i) "vfmadd231pd %%ymm12, %%ymm13, %%ymm" #i "\n\t"

#define FQ_Y_PROBE(name, BODY)                                                                                         \
    void name(int64_t rounds) noexcept                                                                                 \
    {                                                                                                                  \
        asm volatile(FQ_ALL(FQ_Y_SET) "vbroadcastsd (%1), %%ymm12\n\t"                                                 \
                                      "vbroadcastsd (%2), %%ymm13\n\t"                                                 \
                                      "1:\n\t" BODY "dec %0\n\t"                                                       \
                                      "jnz 1b\n\t"                                                                     \
                                      "vzeroupper\n\t"                                                                 \
                     : "+r"(rounds)                                                                                    \
                     : "r"(&kOne), "r"(&kZero)                                                                         \
                     : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",  \
                       "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");                                                   \
    }

FQ_Y_PROBE(mul256, FQ_TEN(FQ_Y_MUL))
FQ_Y_PROBE(add256, FQ_TEN(FQ_Y_ADD))
FQ_Y_PROBE(fma256, FQ_TEN(FQ_Y_FMA))
// Multiplications on seven chains (0..6) and additions on seven others
// (7..11, 14, 15), interleaved, twice per round: 14 of each, so a round takes
// 7 cycles if the two kinds issue side by side at two each per cycle, and no
// chain's latency (two operations a round) holds it back.
#define FQ_MIX(M, A)                                                                                                   \
    M(0)                                                                                                               \
    A(7) M(1) A(8) M(2) A(9) M(3) A(10) M(4) A(11) M(5) A(14) M(6) A(15) M(0) A(7) M(1) A(8) M(2) A(9) M(3) A(10) M(4) \
        A(11) M(5) A(14) M(6) A(15)
FQ_Y_PROBE(mulAdd256, FQ_MIX(FQ_Y_MUL, FQ_Y_ADD))

#if defined(FERNQUILL_BENCH_AVX512_FLOOR)
#define FQ_Z_SET(i) "vbroadcastsd (%1), %%zmm" #i "\n\t"
#define FQ_Z_MUL(i) "vmulpd %%zmm12, %%zmm" #i ", %%zmm" #i "\n\t"
#define FQ_Z_ADD(i) "vaddpd %%zmm13, %%zmm" #i ", %%zmm" #i "\n\t"
#define FQ_Z_FMA(i) "vfmadd231pd %%zmm12, %%zmm13, %%zmm" #i "\n\t"

#define FQ_Z_PROBE(name, BODY)                                                                                         \
    void name(int64_t rounds) noexcept                                                                                 \
    {                                                                                                                  \
        asm volatile(FQ_ALL(FQ_Z_SET) "vbroadcastsd (%1), %%zmm12\n\t"                                                 \
                                      "vbroadcastsd (%2), %%zmm13\n\t"                                                 \
                                      "1:\n\t" BODY "dec %0\n\t"                                                       \
                                      "jnz 1b\n\t"                                                                     \
                                      "vzeroupper\n\t"                                                                 \
                     : "+r"(rounds)                                                                                    \
                     : "r"(&kOne), "r"(&kZero)                                                                         \
                     : "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",  \
                       "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");                                                   \
    }

FQ_Z_PROBE(mul512, FQ_TEN(FQ_Z_MUL))
FQ_Z_PROBE(add512, FQ_TEN(FQ_Z_ADD))
FQ_Z_PROBE(fma512, FQ_TEN(FQ_Z_FMA))
FQ_Z_PROBE(mulAdd512, FQ_MIX(FQ_Z_MUL, FQ_Z_ADD))
#endif

#endif

}  // namespace fernquill::bench
