// The guarded run of info, render, bench and analyze: a plug-in that crashes
// (a bad pointer, a division trap, an abort) ends the run with one line that
// names the signal and the call it was in, the temporary output files are
// removed, and the exit status is kExitPluginCrash. validate does not use it:
// it runs every check in a child of its own and reads the signal from there.
//
// It knows no file: what must go with the process (the temporary output
// files) is removed through the hooks it is given.
#pragma once

#include <string>

namespace vst2host {

// Async-signal-safe hooks: remove what must not outlive a crash, and tell
// whether anything is waiting to be committed.
using CrashCleanup = void (*)() noexcept;
using CrashPending = bool (*)() noexcept;

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate stack (a plug-in that overflows its stack still gets its line).
// A crash outside plug-in code is the host's own: it keeps the default
// action (and its core dump), after the temporary files are gone. SIGTRAP
// and SIGSYS (a breakpoint, a forbidden system call) count as crashes too.
//
// It also guards the way out through exit(): a plug-in that calls exit()
// (from a plug-in call, or from a thread of its own while a call runs or a
// file is pending) ends the run with a line naming the call, the temporary
// files removed, and kExitPluginCrash, instead of a false success.
void installCrashGuard(CrashCleanup cleanup, CrashPending pending);

// What the crash line names first, for a process that works on one of
// several things: "vst2host: SUBJECT: the plug-in crashed (SIGSEGV) in ...",
// without the library's path (the run names it once). Empty: the library.
void setCrashSubject(const std::string& subject);

} // namespace vst2host
