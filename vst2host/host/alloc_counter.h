// Counting what a plug-in does on the audio thread. The vst2host executable
// defines malloc and friends, operator new's backing store, and a handful of
// blocking calls (locks, sleeps, file I/O); a plug-in loaded into the tool
// resolves those names to these definitions first. Each counts only on a
// thread that has a CallCounts installed (ScopedCounting), so everything the
// tool itself does elsewhere costs one thread-local load.
//
// Sanitizer builds bring their own allocator and interceptors; there the
// definitions are left out entirely and available() is false, so a check
// that depends on them reports itself as skipped rather than passing.
#pragma once

#include <cstdint>

namespace vst2host::alloc {

struct CallCounts {
    long allocations = 0;            // malloc, calloc, realloc, memalign family
    long frees = 0;                  // free (of a non-null pointer)
    long long netBytes = 0;          // usable bytes allocated minus usable bytes freed
    long locks = 0;                  // mutex, rwlock, condition and semaphore waits
    long syscalls = 0;               // read, write, open, close, sleeps, sched_yield
    const char* firstCall = nullptr; // name of the first lock or system call seen
};

bool available() noexcept;

// Installs `counts` as the current thread's tally for its lifetime.
class ScopedCounting {
public:
    explicit ScopedCounting(CallCounts& counts) noexcept;
    ~ScopedCounting();
    ScopedCounting(const ScopedCounting&) = delete;
    ScopedCounting& operator=(const ScopedCounting&) = delete;

private:
    CallCounts* previous_;
};

} // namespace vst2host::alloc
