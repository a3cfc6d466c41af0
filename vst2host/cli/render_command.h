// The render subcommand's command line, registered by main with the others.
#pragma once

#include "cli/commands.h"

namespace CLI {
class App;
}

namespace vst2host {

// Adds `render` and its options to `app`, filling `options` when parsed.
CLI::App* addRenderCommand(CLI::App& app, RenderOptions& options);

} // namespace vst2host
