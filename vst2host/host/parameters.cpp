// --param NAME=VALUE: finding a parameter by name or index and checking the
// value.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/parameters.h"

namespace vst2host {
namespace {

// Makes names comparable: " Cut Off " becomes "cut off". Inner blanks stay, and a blank-only
// string becomes empty.
std::string trimmedLower(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const auto end = s.find_last_not_of(" \t");
    std::string t = s.substr(begin, end - begin + 1);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

// Names are tried before indices, so a parameter named "2" wins over index 2. Among equal names
// the lowest index wins. Failure throws UsageError; there is no "not found" value.
int findParameter(Plugin& plugin, const std::string& name)
{
    const std::string wanted = trimmedLower(name);
    for (int i = 0; i < plugin.numParams(); ++i)
        if (trimmedLower(plugin.text(vst2::effGetParamName, i)) == wanted) return i;
    // Not a name: an index, written as plain digits.
    if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // strtol reports overflow through errno alone, so an old value must be cleared first.
        errno = 0;
        const long index = std::strtol(wanted.c_str(), nullptr, 10);
        if (errno == 0 && index < plugin.numParams()) return static_cast<int>(index);
        throw UsageError("parameter index " + wanted + " is out of range: the plug-in has " +
                         std::to_string(plugin.numParams()) + " parameters");
    }
    // Lists at most 12 names, to keep the message short.
    std::string known;
    for (int i = 0; i < plugin.numParams() && i < 12; ++i)
        known += (i ? ", " : "") + ("'" + plugin.text(vst2::effGetParamName, i) + "'");
    if (plugin.numParams() > 12) known += ", ...";
    throw UsageError("unknown parameter '" + name + "'" +
                     (known.empty() ? std::string(": the plug-in has no parameters") : " (known: " + known + ")"));
}

} // namespace

int findParameterIndex(Plugin& plugin, const std::string& name)
{
    return findParameter(plugin, name);
}

// Applies in order; a bad entry throws, with the earlier ones already set.
void applyParameters(Plugin& plugin, const std::vector<std::string>& assignments)
{
    for (const std::string& assignment : assignments) {
        // Splits at the last '=', so "A=B=0.5" sets "A=B" to 0.5.
        const auto eq = assignment.find_last_of('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("--param '" + assignment + "' is not NAME=VALUE");
        const std::string name = assignment.substr(0, eq);
        const std::string valueText = assignment.substr(eq + 1);
        const int index = findParameter(plugin, name);
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(valueText.c_str(), &end);
        // placeholder
        if (valueText.empty() || end == valueText.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
            throw UsageError("--param " + name + ": '" + valueText + "' is not a number");
        // NaN would pass this test, as both comparisons are false; the isfinite check above stops
        // it.
        if (value < 0.0 || value > 1.0)
            throw UsageError("--param " + name + ": " + valueText + " is outside the normalized range 0..1");
        plugin.setParameter(index, static_cast<float>(value));
    }
}

} // namespace vst2host
