// `analyze`: pictures of what a plug-in does to steady tones (analyze.cpp).
#pragma once

#include <string>
#include <vector>

namespace vst2host {

struct AnalyzeOptions {
    std::string plugin;
    std::string output;
    std::vector<std::string> params;
    std::vector<double> rates; // empty: kDefaultAnalyzeRate; several only with `response`
    double level = -12.0;      // dBFS of the sine whose harmonics are shown, and of the stepped sines
    bool response = false;     // draw the frequency response instead
};
inline constexpr double kDefaultAnalyzeRate = 48000.0;

// Measures, draws and writes the picture; returns the exit status.
int runAnalyze(const AnalyzeOptions& options);

} // namespace vst2host
