// Steady test tones through a plug-in, for analyze: a sine generator whose
// phase runs on across level changes, and a driver that feeds the same
// signal to every input and keeps the first two outputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace vst2host {

class ToneDriver {
public:
    ToneDriver(Plugin& plugin, int blockSize)
        : plugin_(plugin),
          block_(blockSize),
          in_(static_cast<std::size_t>(std::max(plugin.numInputs(), 1)),
              std::vector<float>(static_cast<std::size_t>(blockSize))),
          out_(static_cast<std::size_t>(std::max(plugin.numOutputs(), 1)),
               std::vector<float>(static_cast<std::size_t>(blockSize)))
    {
        for (auto& b : in_)
            inPtrs_.push_back(b.data());
        for (auto& b : out_)
            outPtrs_.push_back(b.data());
    }

    // Runs `frames` frames of a sine of the given peak amplitude; the first
    // output channel is appended to `left` (and the second, if any, to
    // `right`) when they are not null, and the samples fed in to `input`.
    void run(double frequency, double amplitude, long frames, std::vector<double>* left, std::vector<double>* right,
             std::vector<double>* input = nullptr)
    {
        const double step = 2.0 * M_PI * frequency / plugin_.sampleRate();
        while (frames > 0) {
            const int n = static_cast<int>(std::min<long>(frames, block_));
            for (int i = 0; i < n; ++i) {
                const float x = static_cast<float>(amplitude * std::sin(phase_));
                phase_ += step;
                if (phase_ > 2.0 * M_PI) phase_ -= 2.0 * M_PI;
                for (auto& b : in_)
                    b[static_cast<std::size_t>(i)] = x;
                if (input) input->push_back(x);
            }
            // The buffers follow the counts the plug-in gave when resumed.
            if (plugin_.numInputs() > static_cast<int>(inPtrs_.size()) ||
                plugin_.numOutputs() > static_cast<int>(outPtrs_.size()))
                throw HostError("'" + plugin_.path() + "' changed its channels while running, to " +
                                std::to_string(plugin_.numInputs()) + " in / " + std::to_string(plugin_.numOutputs()) +
                                " out");
            plugin_.process(inPtrs_.data(), outPtrs_.data(), n);
            if (left) left->insert(left->end(), out_[0].begin(), out_[0].begin() + n);
            if (right && out_.size() > 1) right->insert(right->end(), out_[1].begin(), out_[1].begin() + n);
            frames -= n;
        }
    }

private:
    Plugin& plugin_;
    int block_;
    double phase_ = 0.0;
    std::vector<std::vector<float>> in_, out_;
    std::vector<float*> inPtrs_, outPtrs_;
};

} // namespace vst2host
