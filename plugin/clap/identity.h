// What a CLAP host knows Fernquill by, beyond the product's identity
// (plugin/product.h): the plug-in id, which saved sessions name it by and so
// never changes, and the feature strings hosts sort and search it by
// ("saturation" beside the standard "distortion": a musician looks for that
// word).
#pragma once

namespace fernquill::clapface {

inline constexpr char kPluginId[] = "org.tallowmere.fernquill";
inline constexpr const char* kFeatures[] = {"audio-effect", "distortion", "saturation", "stereo", nullptr};

// The ports' ids: one stereo main input and one stereo main output, each the
// other's in-place pair.
inline constexpr unsigned kMainInputPortId = 0;
inline constexpr unsigned kMainOutputPortId = 0;

}  // namespace fernquill::clapface
