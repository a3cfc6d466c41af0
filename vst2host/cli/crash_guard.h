// The guarded run of info, render, bench and analyze: a plug-in that crashes
// (a bad pointer, a division trap, an abort) ends the run with one line that
// names the signal and the call it was in, the temporary output files are
// removed, and the exit status is kExitPluginCrash. validate does not use it:
// it runs every check in a child of its own and reads the signal from there.
#pragma once

namespace vst2host {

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
void installCrashGuard();

} // namespace vst2host
