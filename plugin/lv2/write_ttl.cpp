// Writes the LV2 bundle's Turtle (manifest.ttl and fernquill.ttl) from the
// product's parameter table and the LV2 face's port list, at build time, so
// the description a host reads can never drift from the code it loads.
//
//   fernquill_lv2_ttl BUNDLE_DIR LIBRARY_FILE_NAME
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/lv2/ports.h"
#include "plugin/product.h"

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
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";

std::string manifest(const std::string& library)
{
    return std::string(kPrefixes) + "<" + kUri + ">\n" +
           "    a lv2:Plugin ;\n"
           "    lv2:binary <" +
           library +
           "> ;\n"
           "    rdfs:seeAlso <fernquill.ttl> .\n";
}

std::string description()
{
    std::string t = std::string(kPrefixes) + "<" + kUri + ">\n";
    t += "    a lv2:DistortionPlugin , lv2:Plugin , doap:Project ;\n";
    t += "    doap:name " + turtleString(kEffectName) + " ;\n";
    t += "    doap:maintainer [ foaf:name " + turtleString(kVendor) + " ] ;\n";
    // The first stable release: LV2 reads an odd or zero minor version as a
    // development build.
    t += "    lv2:minorVersion 2 ;\n";
    t += "    lv2:microVersion 0 ;\n";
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
            t += "        lv2:default " + turtleNumber(param.defaultValue) + " ;\n";
            t += "        lv2:minimum " + turtleNumber(param.minimum) + " ;\n";
            t += "        lv2:maximum " + turtleNumber(param.maximum) + "\n";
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
        writeFile(dir + "/manifest.ttl", manifest(argv[2])) && writeFile(dir + "/fernquill.ttl", description());
    return ok ? 0 : 1;
}
