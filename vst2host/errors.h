// How vst2host fails, for every room of the tool: the two error types every
// failure is thrown as, and the exit statuses they end the run with. It
// includes nothing of the tool, so any room may use it and none need include
// another for it.
#pragma once

#include <stdexcept>

namespace vst2host {

// Every failure the tool reports: one line, already phrased for the user.
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A mistake on the command line (a bad option value, a malformed NAME=VALUE):
// reported like any failure, but with the usage exit status.
class UsageError : public HostError {
public:
    using HostError::HostError;
};

// Exit statuses, the same for every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;     // the run failed (or a check did)
inline constexpr int kExitUsage = 2;       // the command line is wrong
inline constexpr int kExitPluginCrash = 3; // the plug-in crashed the run

} // namespace vst2host
