// The two classes the factory makes (factory.cpp), each built in the file
// that holds it: the audio processor in processor.cpp, the edit controller
// in controller.cpp. These are the only names the face's files share beyond
// common.h, and the library exports neither. Each answers a new object
// holding its own first reference, or null when memory runs out; neither
// may throw into the host.
#pragma once

#include "vst3/vst3.h"

namespace fernquill::vst3face {

vst3::FUnknown* createProcessor() noexcept;
vst3::FUnknown* createController() noexcept;

}  // namespace fernquill::vst3face
