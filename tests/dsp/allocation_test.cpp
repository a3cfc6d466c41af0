// The audio path allocates nothing. Every allocation in this process, through
// operator new or the C allocator, is counted while a plug-in instance
// processes blocks of both widths and takes parameter writes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "plugin/vst2/fernquill.h"

// The replacement operator new below allocates with malloc, so free is its match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<long> gAllocations{0};
std::atomic<bool> gCounting{false};

void noteAllocation()
{
    if (gCounting.load(std::memory_order_relaxed)) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

// The C allocator, interposed through glibc's own entry points. Sanitizer
// builds bring their own allocator, so they count operator new only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FERNQUILL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define FERNQUILL_SANITIZED 1
#endif
#endif
#if defined(__GLIBC__) && !defined(FERNQUILL_SANITIZED)
#define FERNQUILL_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m)
{
    noteAllocation();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n)
{
    noteAllocation();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n)
{
    noteAllocation();
    return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n)
{
    noteAllocation();
    *p = __libc_memalign(a, n);
    return *p != nullptr ? 0 : 12;
}
}
#endif

void* operator new(size_t n)
{
    noteAllocation();
    if (void* p = std::malloc(n != 0 ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

vst2::VstIntPtr hostCallback(vst2::AEffect*, vst2::VstInt32 opcode, vst2::VstInt32, vst2::VstIntPtr, void*, float)
{
    return opcode == vst2::audioMasterVersion ? 2400 : 0;
}

TEST(RealTime, ProcessingAllocatesNothing)
{
    auto* effect = new (std::nothrow) fernquill::Fernquill(hostCallback);
    ASSERT_NE(effect, nullptr);
    constexpr int kFrames = 4096;
    std::vector<float> fl(kFrames, 0.25f), fr(kFrames, -0.5f), gl(kFrames), gr(kFrames);
    std::vector<double> dl(kFrames, 0.1), dr(kFrames, 0.0), el(kFrames), er(kFrames);
    float* fin[2] = {fl.data(), fr.data()};
    float* fout[2] = {gl.data(), gr.data()};
    double* din[2] = {dl.data(), dr.data()};
    double* dout[2] = {el.data(), er.data()};

    gAllocations = 0;
    gCounting = true;
    for (float rate : {44100.0f, 96000.0f, 705600.0f}) {
        effect->setSampleRate(rate);
        for (int block : {1, 64, 511, kFrames}) {
            effect->setParameter(fernquill::kInput, 0.5f);
            effect->processReplacing(fin, fout, block);
            effect->processDoubleReplacing(din, dout, block);
            (void)effect->getParameter(fernquill::kDryWet);
        }
    }
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);

    // The counter does see allocations: a chunk save makes one (through the
    // C allocator, which only plain builds can count).
    gCounting = true;
    void* chunk = nullptr;
    effect->getChunk(&chunk, false);
#if !defined(FERNQUILL_COUNTS_MALLOC)
    delete new int(1);
#endif
    gCounting = false;
    EXPECT_GE(gAllocations.load(), 1);
    effect->dispatcher(vst2::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
