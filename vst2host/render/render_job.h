// What the render subcommand's two forms share: one file through the
// plug-in (render_job.cpp), and the checks of the command line
// that need no file and no plug-in, made once before any work starts.
#pragma once

#include <functional>
#include <string>

#include "render/render_options.h"

namespace vst2host {

// A line for standard error (without the "vst2host: " prefix).
using NoteSink = std::function<void(const std::string&)>;

// Throws UsageError for option values that are wrong whatever the files.
void checkRenderUsage(const RenderOptions& options);

// Renders `input` to `output` and returns the one-line report. Notes and
// warnings go to `note` as they arise. Throws HostError (nothing written).
std::string renderJob(const RenderOptions& options, const std::string& input, const std::string& output,
                      const NoteSink& note, bool showProgress);

// Loads and sets up the plug-in as a render would, without rendering, so a
// mistake every file would meet is reported once.
void rehearseRender(const RenderOptions& options);

// The batch form (render_batch.cpp): every input into options.outDir, in
// forked workers.
int runRenderBatch(const RenderOptions& options);

} // namespace vst2host
