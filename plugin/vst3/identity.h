// What a VST 3 host knows Fernquill by, beyond the product's identity
// (plugin/product.h): the class ids of its audio processor and of its edit
// controller, which hosts store in projects and so never change, and the
// sub-categories hosts sort it with. Each id is four numbers, so its text
// form is the same on Linux and Windows and a project moves between them.
#pragma once

#include "vst3/vst3.h"

namespace fernquill::vst3face {

inline constexpr vst3::Uid kProcessorCid = FERNQUILL_VST3_UID(0x8A6B61C5, 0x794D9C7A, 0xAE634020, 0x18A2860B);
inline constexpr vst3::Uid kControllerCid = FERNQUILL_VST3_UID(0x486F387F, 0x61FC0A6B, 0xB67B6EA1, 0xD78BA308);

inline constexpr char kSubCategories[] = "Fx|Distortion|Stereo";
// The interface version the declarations follow, as hosts show it.
inline constexpr char kSdkVersion[] = "VST 3.7.14";

}  // namespace fernquill::vst3face
