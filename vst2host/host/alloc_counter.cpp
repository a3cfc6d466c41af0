/*
 * Puts the executable's own malloc family and blocking calls in front of libc's, so that a
 * plug-in's use of them on one thread can be tallied. ScopedCounting points a thread-local pointer
 * at a CallCounts; the wrappers find the tally through it and leave the counts alone when it is
 * null. Allocation wrappers forward to the __libc_ entry points, while blocking wrappers note the
 * call first and then forward to the next definition found with dlsym. Allocations count whoever
 * the caller is, but locks and system calls count only when the return address lies outside the
 * executable.
 */
#include "alloc_counter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VST2HOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VST2HOST_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(VST2HOST_SANITIZED)
// __GLIBC__ comes from the C library's headers, so an include has to stand above this test.
#define VST2HOST_COUNTS_CALLS 1
#endif

#ifdef VST2HOST_COUNTS_CALLS
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#endif

namespace vst2host::alloc {
namespace {
// Initial-exec TLS of the executable itself: reading it allocates nothing and
// takes no lock, so it is safe inside malloc.
thread_local CallCounts* tCounts = nullptr;
} // namespace

bool available() noexcept
{
#ifdef VST2HOST_COUNTS_CALLS
    return true;
#else
    return false;
#endif
}

// Scopes nest: the old tally is kept and put back, and calls inside the inner scope reach the
// inner tally only. Destroy the scope on the thread that made it, and keep `counts` alive until
// then.
ScopedCounting::ScopedCounting(CallCounts& counts) noexcept : previous_(tCounts)
{
    tCounts = &counts;
}

ScopedCounting::~ScopedCounting()
{
    tCounts = previous_;
}

#ifdef VST2HOST_COUNTS_CALLS
namespace {

void noteAllocation(void* p)
{
    if (CallCounts* c = tCounts; c != nullptr && p != nullptr) {
        ++c->allocations;
        // The usable size can exceed the requested one. Using it here and in noteFree makes both
        // sides of a block cancel out; a block from before the scope that is freed inside it
        // drives netBytes below zero.
        c->netBytes += static_cast<long long>(malloc_usable_size(p));
    }
}

void noteFree(void* p)
{
    if (CallCounts* c = tCounts; c != nullptr && p != nullptr) {
        ++c->frees;
        c->netBytes -= static_cast<long long>(malloc_usable_size(p));
    }
}

// The tool's own locks (the host callback's registry, taken when a plug-in
// calls back from process) are not the plug-in's doing: calls made from the
// executable's own code are left out by their return address.
extern "C" char __executable_start;
extern "C" char etext;

// The executable's code is the half-open range from __executable_start to etext. With 0x1000 and
// 0x9000, a caller at 0x8fff is left out and one at 0x9000 counts, as does any shared library.
bool fromPlugin(const void* caller)
{
    return caller < static_cast<const void*>(&__executable_start) || caller >= static_cast<const void*>(&etext);
}

void noteBlocking(const char* name, bool isLock, const void* caller)
{
    CallCounts* c = tCounts;
    if (c == nullptr || !fromPlugin(caller)) return;
    ++(isLock ? c->locks : c->syscalls);
    // Only the pointer is stored, so `name` must outlive the tally; the wrappers pass string
    // literals.
    if (c->firstCall == nullptr) c->firstCall = name;
}

// The next definition of a symbol (libc's), looked up once. No function-local
// static: its guard would itself take a lock and land back here.
template <typename F>
F next(std::atomic<void*>& slot, const char* name)
{
    // Two threads may both see null and look the symbol up; they store the same address, so the
    // race does no harm.
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<F>(p);
}

// The slot is constant-initialized, so this static needs no guard, and each wrapper gets its own.
#define VST2HOST_NEXT(name)                                                                                            \
    static std::atomic<void*> slot_##name{nullptr};                                                                    \
    auto real = vst2host::alloc::next<decltype(&::name)>(slot_##name, #name)

} // namespace
#endif

} // namespace vst2host::alloc

#ifdef VST2HOST_COUNTS_CALLS
using vst2host::alloc::noteAllocation;
using vst2host::alloc::noteBlocking;
using vst2host::alloc::noteFree;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    noteAllocation(p);
    return p;
}

void* calloc(size_t n, size_t m)
{
    void* p = __libc_calloc(n, m);
    noteAllocation(p);
    return p;
}

void* realloc(void* old, size_t n)
{
    // Counted as a free of the old block and an allocation of the new one.
    if (old != nullptr) noteFree(old);
    void* p = __libc_realloc(old, n);
    if (p != nullptr) {
        noteAllocation(p);
    } else if (old != nullptr && n != 0) {
        noteAllocation(old); // failed: the old block is still live
    }
    return p;
}

void free(void* p)
{
    // The size has to be read while the block is still allocated, hence before __libc_free.
    noteFree(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n)
{
    void* p = __libc_memalign(alignment, n);
    noteAllocation(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n)
{
    // Goes through memalign, which does the counting; noting it here too would count the block
    // twice.
    return memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n)
{
    // With 8-byte pointers, 4 is too small and 24 fails because 24 & 23 is 16, while 16 passes.
    // `*out` stays untouched on either error.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n)
{
    return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n);
}

void* pvalloc(size_t n)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192, and
    // 0 stays 0.
    return memalign(page, (n + page - 1) / page * page);
}

// Blocking calls a real-time thread must not make.
#define VST2HOST_CALLER __builtin_return_address(0)

int pthread_mutex_lock(pthread_mutex_t* m)
{
    noteBlocking("pthread_mutex_lock", true, VST2HOST_CALLER);
    VST2HOST_NEXT(pthread_mutex_lock);
    return real(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    noteBlocking("pthread_rwlock_rdlock", true, VST2HOST_CALLER);
    VST2HOST_NEXT(pthread_rwlock_rdlock);
    return real(l);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    noteBlocking("pthread_rwlock_wrlock", true, VST2HOST_CALLER);
    VST2HOST_NEXT(pthread_rwlock_wrlock);
    return real(l);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    noteBlocking("pthread_cond_wait", true, VST2HOST_CALLER);
    VST2HOST_NEXT(pthread_cond_wait);
    return real(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    noteBlocking("pthread_cond_timedwait", true, VST2HOST_CALLER);
    VST2HOST_NEXT(pthread_cond_timedwait);
    return real(c, m, t);
}

int sem_wait(sem_t* s)
{
    noteBlocking("sem_wait", true, VST2HOST_CALLER);
    VST2HOST_NEXT(sem_wait);
    return real(s);
}

ssize_t read(int fd, void* buf, size_t n)
{
    noteBlocking("read", false, VST2HOST_CALLER);
    VST2HOST_NEXT(read);
    return real(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n)
{
    noteBlocking("write", false, VST2HOST_CALLER);
    VST2HOST_NEXT(write);
    return real(fd, buf, n);
}

int open(const char* path, int flags, ...)
{
    noteBlocking("open", false, VST2HOST_CALLER);
    mode_t mode = 0;
    // The mode argument exists only when a file may be created, so it is read only then. O_TMPFILE
    // shares a bit with O_DIRECTORY, which is why the whole mask is compared.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    VST2HOST_NEXT(open);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    noteBlocking("open64", false, VST2HOST_CALLER);
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    VST2HOST_NEXT(open64);
    return real(path, flags, mode);
}

int close(int fd)
{
    noteBlocking("close", false, VST2HOST_CALLER);
    VST2HOST_NEXT(close);
    return real(fd);
}

int nanosleep(const struct timespec* t, struct timespec* rem)
{
    noteBlocking("nanosleep", false, VST2HOST_CALLER);
    VST2HOST_NEXT(nanosleep);
    return real(t, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* t, struct timespec* rem)
{
    noteBlocking("clock_nanosleep", false, VST2HOST_CALLER);
    VST2HOST_NEXT(clock_nanosleep);
    return real(clock, flags, t, rem);
}

int usleep(useconds_t us)
{
    noteBlocking("usleep", false, VST2HOST_CALLER);
    VST2HOST_NEXT(usleep);
    return real(us);
}

unsigned sleep(unsigned s)
{
    noteBlocking("sleep", false, VST2HOST_CALLER);
    VST2HOST_NEXT(sleep);
    return real(s);
}

int sched_yield()
{
    noteBlocking("sched_yield", false, VST2HOST_CALLER);
    VST2HOST_NEXT(sched_yield);
    return real();
}
} // extern "C"
#endif
