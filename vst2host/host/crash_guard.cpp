// Only async-signal-safe work happens in the handler: the message is
// assembled in a fixed buffer from the plug-in call record and written with
// write(2); no stdio, no allocation, no locks.
#include "host/crash_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "host/plugin_host.h"

namespace vst2host {
namespace {

CrashCleanup gCleanup = nullptr;
CrashPending gPending = nullptr;
// Fixed storage, read from the signal handler.
char gSubject[1024];

void removePendingFiles() noexcept
{
    if (gCleanup != nullptr) gCleanup();
}

bool filesPending() noexcept
{
    return gPending != nullptr && gPending();
}

constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) char gAltStack[kAltStackSize];

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

const char* signalName(int sig) noexcept
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    default: return "a signal";
    }
}

// Appends to a fixed buffer, silently truncating.
class Line {
public:
    void add(const char* s) noexcept
    {
        while (s != nullptr && *s != '\0' && used_ < sizeof text_ - 1)
            text_[used_++] = *s++;
    }
    void add(long long v) noexcept
    {
        char digits[24];
        int n = 0;
        unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) add("-");
        while (n > 0 && used_ < sizeof text_ - 1)
            text_[used_++] = digits[--n];
    }
    void write(int fd) noexcept
    {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd, text_ + done, used_ - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    char text_[1024];
    std::size_t used_ = 0;
};

// Names the call the plug-in is in, as the crash line and the exit line do.
void addCall(Line& line, const volatile PluginCall& record)
{
    line.add(record.call);
    if (record.frame >= 0) {
        line.add(" at frame ");
        line.add(record.frame);
    }
    if (record.path != nullptr && gSubject[0] == '\0') {
        line.add(" ('");
        line.add(record.path);
        line.add("')");
    }
}

// Runs inside exit(). The tool's own ways out return from main with no
// plug-in call running and no file pending; anything else is a plug-in
// ending the process under us (exit(0) from its process function would
// otherwise pass for a successful run with no output).
extern "C" void onExit()
{
    const volatile PluginCall& record = currentPluginCall();
    if (record.call == nullptr && pluginCallsInFlight() == 0 && !filesPending()) return;
    removePendingFiles();
    Line line;
    line.add("vst2host: ");
    if (gSubject[0] != '\0') {
        line.add(gSubject);
        line.add(": ");
    }
    if (record.call != nullptr) {
        line.add("the plug-in called exit() in ");
        addCall(line, record);
    } else {
        line.add("the process was ended by exit() from another thread while the plug-in was running");
    }
    line.add("\n");
    line.write(STDERR_FILENO);
    _exit(kExitPluginCrash);
}

extern "C" void onCrash(int sig)
{
    removePendingFiles();
    const volatile PluginCall& record = currentPluginCall();
    const char* call = record.call;
    if (call == nullptr) {
        // Not in plug-in code: the host's own fault, left to the default
        // action. The signal is blocked while this handler runs, so it is
        // unblocked to take effect now.
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        return;
    }
    Line line;
    line.add("vst2host: ");
    if (gSubject[0] != '\0') {
        line.add(gSubject);
        line.add(": ");
    }
    line.add("the plug-in crashed (");
    line.add(signalName(sig));
    line.add(") in ");
    addCall(line, record);
    line.add("\n");
    line.write(STDERR_FILENO);
    _exit(kExitPluginCrash);
}

} // namespace

void setCrashSubject(const std::string& subject)
{
    const std::size_t n = std::min(subject.size(), sizeof gSubject - 1);
    gSubject[0] = '\0';
    std::memcpy(gSubject + 1, subject.data() + (n > 0 ? 1 : 0), n > 0 ? n - 1 : 0);
    gSubject[n] = '\0';
    // The first byte last: a handler sees either no subject or all of it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gSubject[0] = n > 0 ? subject[0] : '\0';
}

void installCrashGuard(CrashCleanup cleanup, CrashPending pending)
{
    gCleanup = cleanup;
    gPending = pending;
    stack_t stack{};
    stack.ss_sp = gAltStack;
    stack.ss_size = sizeof gAltStack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kGuardedSignals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : kGuardedSignals)
        sigaction(sig, &action, nullptr);
    std::atexit(onExit);
}

} // namespace vst2host
