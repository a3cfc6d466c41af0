// Fernquill's LV2 face: what a host sees of it, shared by the descriptor and
// the program that writes the bundle's Turtle, so the two cannot disagree.
//
// The URI and the port symbols are forever: a saved session names the plug-in
// and each control by them.
#pragma once

#include <cstdint>

#include "plugin/product.h"

namespace fernquill::lv2face {

inline constexpr char kUri[] = "urn:tallowmere:fernquill";

// Port indices: the four audio ports, then one control input per parameter
// in the parameter table's order.
enum PortIndex : uint32_t { kInL, kInR, kOutL, kOutR, kFirstControl, kPortCount = kFirstControl + kParamCount };

struct AudioPortInfo {
    const char* symbol;
    const char* name;
    bool isInput;
};

inline constexpr AudioPortInfo kAudioPorts[kFirstControl] = {
    {"in_l", "Left in", true},
    {"in_r", "Right in", true},
    {"out_l", "Left out", false},
    {"out_r", "Right out", false},
};

constexpr uint32_t controlPort(ParamIndex param)
{
    return kFirstControl + static_cast<uint32_t>(param);
}

}  // namespace fernquill::lv2face
