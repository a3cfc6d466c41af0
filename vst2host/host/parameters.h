// A plug-in's parameters as a user names them: by name (any case) or index,
// set from NAME=VALUE assignments with normalized values. Every mistake here
// is the user's, so every error is a UsageError. Knows no subcommand: the
// commands that take --param (render, analyze) and --automate share it.
#pragma once

#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace vst2host {

// Applies NAME=VALUE assignments: NAME is a parameter name (any case) or an
// index, VALUE a normalized number in 0..1. A malformed or unknown
// assignment is a UsageError.
void applyParameters(Plugin& plugin, const std::vector<std::string>& assignments);
// The index NAME (as --param takes it) stands for; a UsageError if none.
int findParameterIndex(Plugin& plugin, const std::string& name);

} // namespace vst2host
