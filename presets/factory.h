// Fernquill's factory presets: one table, from which the build writes the LV2
// bundle's presets (hosts' preset menus list them), the FXP programs that VST 2
// hosts and vst2host load, and the VST 3 presets. The values are normalized,
// as stored; presets/measure_presets prints what each does to a sine, which
// is how each Output was chosen: a -18 dBFS sine (a mix's usual level) comes
// out as loud as it went in, so a preset can be compared by ear.
//
// A preset's name and file stem are what users and saved sessions see:
// rename one only with a reason.
#pragma once

#include "plugin/product.h"

namespace fernquill {

struct FactoryPreset {
    const char* name;   // what a preset menu shows, at most 24 characters (the VST 2 program name's 28 bytes)
    const char* stem;   // file name and URI part: lower case, digits and '-'
    float values[kParamCount];
    const char* line;   // one line on what it does
};

inline constexpr FactoryPreset kFactoryPresets[] = {
    {"Clean unity", "clean-unity", {0.1085f, 1.0f, 1.0f},
     "Unity loudness at mix level with the least colour: 0.08 % THD at -18 dBFS, 1.2 % at -6 dBFS."},
    {"Gentle warmth", "gentle-warmth", {0.2f, 0.546f, 1.0f},
     "+6 dB into the shaper, levelled back: 0.3 % THD at -18 dBFS, 4 % on -6 dBFS peaks."},
    {"Bus glue", "bus-glue", {0.3f, 0.367f, 1.0f},
     "+9.5 dB of drive, levelled back: rounds a bus's peaks; 0.6 % THD at -18 dBFS, 9 % at -6 dBFS."},
    {"Hot drive", "hot-drive", {0.5f, 0.227f, 1.0f},
     "+14 dB of drive, levelled back: plain saturation, 1.6 % THD at -18 dBFS, 22 % at -6 dBFS."},
    {"Crush", "crush", {1.0f, 0.131f, 1.0f},
     "+20 dB of drive into the ceiling: 7 % THD even at -18 dBFS, 34 % at -6 dBFS; loud parts flatten."},
    {"Parallel 50 %", "parallel-50", {0.5f, 0.227f, 0.5f},
     "Hot drive mixed half and half with the untouched signal: 0.8 % THD at -18 dBFS, transients kept."},
};

inline constexpr int32_t kFactoryPresetCount =
    static_cast<int32_t>(sizeof kFactoryPresets / sizeof kFactoryPresets[0]);

constexpr bool factoryPresetsFit()
{
    for (const FactoryPreset& p : kFactoryPresets) {
        if (textLength(p.name) == 0 || textLength(p.name) > 24 || textLength(p.stem) == 0) {
            return false;
        }
        for (const char* c = p.stem; *c != 0; ++c) {
            if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-')) {
                return false;
            }
        }
        for (float v : p.values) {
            if (!(v >= 0.0f && v <= 1.0f)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(factoryPresetsFit(), "preset names must fit a program name, stems be file-safe, values 0..1");

}  // namespace fernquill
