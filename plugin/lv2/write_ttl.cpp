// Writes the LV2 bundle's Turtle (manifest.ttl, fernquill.ttl and
// presets.ttl) from the product's parameter table, its descriptions, the
// factory presets and the LV2 face's port list, at build time, so the
// description a host reads can never drift from the code it loads.
//
//   fernquill_lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/about.h"
#include "plugin/lv2/ports.h"
#include "plugin/product.h"
#include "presets/factory.h"

namespace {

using namespace fernquill;
using namespace fernquill::lv2face;

// The shortest decimal that reads back as the same float, always with a
// point, so Turtle types it as a decimal and a host gets exactly the table's
// value (0.1f is written "0.1", not "0.100000001").
std::string turtleNumber(float value)
{
    char text[64];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            break;
        }
    }
    std::string s = text;
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// Turtle string literal: only the parameter table's own names go here, but
// quote what Turtle needs quoted all the same.
std::string turtleString(const char* text)
{
    std::string s = "\"";
    for (const char* c = text; *c != 0; ++c) {
        if (*c == '"' || *c == '\\') {
            s += '\\';
        }
        s += *c;
    }
    return s + "\"";
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "fernquill_lv2_ttl: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "fernquill_lv2_ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

const char* kPrefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdf:  <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";

// A factory preset's URI: stable, since a host's session may name the preset.
std::string presetUri(const FactoryPreset& p)
{
    return std::string(kUri) + ":preset:" + p.stem;
}

// lilv prefers the newer of two copies of the bundle (one in ~/.lv2 beside
// the package's, say) by these numbers, so they follow the project's version:
// the minor number carries major and minor, doubled (LV2 reads an odd minor
// number as a development build), the micro number the patch.
static_assert(FERNQUILL_VERSION_MINOR >= 0 && FERNQUILL_VERSION_MINOR < 100 && FERNQUILL_VERSION_PATCH >= 0,
              "the LV2 minor number holds a minor version below 100");
constexpr int kLv2MinorVersion = 2 * (FERNQUILL_VERSION_MAJOR * 100 + FERNQUILL_VERSION_MINOR);
constexpr int kLv2MicroVersion = FERNQUILL_VERSION_PATCH;

// Notable values of each control, named as the faces that show units show
// them: jalv draws them as marks along the slider, Ardour shows the name when
// the control sits exactly on one. Input's 0 is left out: on a slider its
// mark would print over unity's, a tenth of the travel away.
struct ScalePoint {
    float value;
    const char* label;
};
struct ControlPoints {
    ScalePoint points[5];
    int count;
};
const ControlPoints kScalePoints[kParamCount] = {
    {{{0.1f, "0 dB (unity)"}, {0.2f, "+6 dB"}, {0.5f, "+14 dB"}, {1.0f, "+20 dB"}}, 4},
    {{{0.0f, "-inf dB"}, {0.5f, "-6.7 dB"}, {1.0f, "-0.69 dB (loudest)"}}, 3},
    {{{0.0f, "dry"}, {0.5f, "50 %"}, {1.0f, "wet"}}, 3},
};

std::string presetManifest()
{
    std::string t;
    for (const FactoryPreset& p : kFactoryPresets) {
        t += "\n<" + presetUri(p) + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + kUri +
             "> ;\n    rdfs:seeAlso <presets.ttl> .\n";
    }
    return t;
}

std::string presets()
{
    std::string t = kPrefixes;
    for (const FactoryPreset& p : kFactoryPresets) {
        t += "<" + presetUri(p) + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + kUri + "> ;\n";
        t += "    rdfs:label " + turtleString(p.name) + " ;\n";
        t += "    rdfs:comment " + turtleString(p.line) + " ;\n";
        t += "    lv2:port ";
        for (int32_t i = 0; i < kParamCount; ++i) {
            t += std::string(i == 0 ? "[\n" : " , [\n") + "        lv2:symbol " + turtleString(kParams[i].symbol) +
                 " ;\n        pset:value " + turtleNumber(p.values[i]) + "\n    ]";
        }
        t += " .\n\n";
    }
    return t;
}

std::string manifest(const std::string& library)
{
    return std::string(kPrefixes) + "<" + kUri + ">\n" +
           "    a lv2:Plugin ;\n"
           "    lv2:binary <" +
           library +
           "> ;\n"
           "    rdfs:seeAlso <fernquill.ttl> .\n" + presetManifest();
}

std::string description()
{
    std::string t = std::string(kPrefixes) + "<" + kUri + ">\n";
    t += "    a lv2:DistortionPlugin , lv2:Plugin , doap:Project ;\n";
    t += "    doap:name " + turtleString(kEffectName) + " ;\n";
    t += "    rdfs:comment " + turtleString(kDescription) + " ;\n";
    t += "    doap:license <http://opensource.org/licenses/MIT> ;\n";
    t += "    doap:maintainer [\n        foaf:name " + turtleString(kVendor) +
         " ;\n        foaf:mbox <mailto:fernquill@tallowmere.org>\n    ] ;\n";
    t += "    lv2:minorVersion " + std::to_string(kLv2MinorVersion) + " ;\n";
    t += "    lv2:microVersion " + std::to_string(kLv2MicroVersion) + " ;\n";
    t += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
    t += "    lv2:port ";
    for (uint32_t i = 0; i < kPortCount; ++i) {
        t += i == 0 ? "[\n" : " , [\n";
        const std::string index = "        lv2:index " + std::to_string(i) + " ;\n";
        if (i < kFirstControl) {
            const AudioPortInfo& port = kAudioPorts[i];
            t += std::string("        a lv2:AudioPort , ") + (port.isInput ? "lv2:InputPort" : "lv2:OutputPort") +
                 " ;\n" + index;
            t += std::string("        lv2:symbol ") + turtleString(port.symbol) + " ;\n";
            t += std::string("        lv2:name ") + turtleString(port.name) + "\n";
        } else {
            const ParamInfo& param = kParams[i - kFirstControl];
            t += "        a lv2:ControlPort , lv2:InputPort ;\n" + index;
            t += std::string("        lv2:symbol ") + turtleString(param.symbol) + " ;\n";
            t += std::string("        lv2:name ") + turtleString(param.name) + " ;\n";
            t += std::string("        rdfs:comment ") + turtleString(kParamDescriptions[i - kFirstControl]) + " ;\n";
            t += "        lv2:default " + turtleNumber(param.defaultValue) + " ;\n";
            t += "        lv2:minimum " + turtleNumber(param.minimum) + " ;\n";
            t += "        lv2:maximum " + turtleNumber(param.maximum) + " ;\n";
            const ControlPoints& points = kScalePoints[i - kFirstControl];
            t += "        lv2:scalePoint ";
            for (int k = 0; k < points.count; ++k) {
                t += std::string(k == 0 ? "" : " , ") + "[ rdfs:label " + turtleString(points.points[k].label) +
                     " ; rdf:value " + turtleNumber(points.points[k].value) + " ]";
            }
            t += "\n";
        }
        t += "    ]";
    }
    t += " .\n";
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fernquill_lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok =
        writeFile(dir + "/manifest.ttl", manifest(argv[2])) && writeFile(dir + "/fernquill.ttl", description()) &&
        writeFile(dir + "/presets.ttl", presets());
    return ok ? 0 : 1;
}
