// What a render is asked to do, as the command line gives it.
#pragma once

#include <string>
#include <vector>

namespace vst2host {

// `render`: the command line puts every file name into `inputs`, IN OUT for
// the single form (a caller may instead give IN alone and set `output`), and
// IN... with `outDir` for the batch form. Empty strings and zeros mean "not
// given"; the defaults they stand for are applied by the render itself.
struct RenderOptions {
    std::string plugin;
    std::vector<std::string> inputs;
    std::string output;                // "-" is standard output
    std::string outDir;                // batch form
    int jobs = 1;                      // batch workers
    std::vector<std::string> params;   // NAME=VALUE
    std::vector<std::string> automate; // NAME=T:V[,T:V...]
    int precision = 32;
    int block = 512;
    std::string state;
    std::string saveState;
    std::string preset;     // .fxp or .fxb to load
    std::string savePreset; // .fxp or .fxb to write afterwards
    std::string tail;       // seconds, "auto", or empty for the plug-in's own tail size
    std::string bits;       // 16 24 32 f32 f64, or empty for the format's default
    bool noDither = false;
    bool strict = false; // NaN/inf or clipped output fails the render
    int channels = 0;    // output channels; 0: as the channel mapping gives
    bool flushDenormals = false;
};

} // namespace vst2host
