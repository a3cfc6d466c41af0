#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vst2host {
namespace {

// strtod over the whole text, or false.
bool parseNumber(const std::string& text, double& value, std::string* suffix = nullptr)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE || !std::isfinite(value)) return false;
    // strtod also reads hexadecimal and "inf"; nobody types those as a value.
    if (text.find_first_of("xX") != std::string::npos) return false;
    if (suffix != nullptr) {
        *suffix = end;
        return true;
    }
    return *end == '\0';
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

std::string plainNumber(double value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", value == 0.0 ? 0.0 : value);
    return buf;
}

std::string plainRangeMessage(const std::string& message)
{
    static const std::string kValue = "Value ", kRange = " not in range ", kTo = " to ";
    const auto value = message.find(kValue);
    const auto range = message.find(kRange, value);
    const auto to = message.find(kTo, range);
    if (value == std::string::npos || range == std::string::npos || to == std::string::npos) return message;
    const std::string lowText = message.substr(range + kRange.size(), to - range - kRange.size());
    const std::string highText = message.substr(to + kTo.size());
    double low = 0.0, high = 0.0;
    if (!parseNumber(lowText, low) || !parseNumber(highText, high)) return message;
    return message.substr(0, value) + message.substr(value + kValue.size(), range - value - kValue.size()) +
           " is outside " + plainNumber(low) + " .. " + plainNumber(high);
}

CLI::Validator inRange(double min, double max)
{
    const std::string bounds = plainNumber(min) + " .. " + plainNumber(max);
    return CLI::Validator(
        [min, max, bounds](std::string& text) -> std::string {
            double value = 0.0;
            if (!parseNumber(text, value)) return "'" + text + "' is not a number";
            if (value < min || value > max) return text + " is outside " + bounds;
            return {};
        },
        "in " + bounds, "RANGE");
}

CLI::Validator sampleRate(double min, double max)
{
    const std::string bounds = plainNumber(min) + " .. " + plainNumber(max) + " Hz";
    return CLI::Validator(
        [min, max, bounds](std::string& text) -> std::string {
            double value = 0.0;
            std::string suffix;
            if (!parseNumber(text, value, &suffix)) suffix = "?";
            suffix = lower(suffix);
            if (suffix == "k" || suffix == "khz")
                value *= 1000.0;
            else if (!suffix.empty() && suffix != "hz")
                return "'" + text + "' is not a sample rate; write it as 44100, 44100Hz or 44.1k";
            if (value < min || value > max) return text + " is outside " + bounds;
            text = plainNumber(value);
            return {};
        },
        "Hz (44100, 44.1k) in " + bounds, "RATE");
}

namespace {

// A flag takes no value (CLI11 still gives a bool flag a type size of 1).
bool isFlag(const CLI::Option* option)
{
    return option->get_expected_max() == 0;
}

} // namespace

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const
{
    if (isFlag(option)) return {};
    std::string text = " " + option->get_type_name();
    if (option->get_required()) text += " REQUIRED";
    return text;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const
{
    std::string text = option->get_description();
    if (isFlag(option)) {
        // A flag is off until given; --help, --version and --list are actions.
        const bool action =
            option->check_lname("help") || option->check_lname("version") || option->check_lname("list");
        if (!action && text.find("(default: ") == std::string::npos) text += " (default: off)";
        return text;
    }
    const std::string fallback = option->get_default_str();
    // A list option shows its empty default as "[]".
    if (option->get_expected_max() > 1 || fallback.rfind('[', 0) == 0) {
        if (text.find("repeatable") == std::string::npos) text += " (repeatable)";
        return text;
    }
    // A description that names its default itself says it better (a default
    // that depends on other options, or that has no value of its own).
    if (text.find("(default: ") != std::string::npos) return text;
    if (!fallback.empty() && !option->get_required()) text += " (default: " + fallback + ")";
    return text;
}

std::string usageLine(const CLI::App& command)
{
    std::string line = "vst2host " + command.get_name();
    for (const CLI::Option* option : command.get_options()) {
        if (!option->get_positional()) continue;
        std::string name = option->get_name();
        // The names the documentation uses.
        if (name == "input") name = "in";
        if (name == "output") name = "out";
        if (name == "files") {
            // render's files: one in and one out, or many in with --out-dir.
            line += " IN OUT (or PLUGIN IN... --out-dir DIR)";
            continue;
        }
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        line += " " + name;
        if (option->get_items_expected_max() > 1) line += "...";
    }
    // Then the options that must be given, e.g. "--out OUT".
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional() || !option->get_required()) continue;
        std::string value = option->get_name(false, true);
        value.erase(0, value.find_first_not_of('-'));
        std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
        line += " " + option->get_name(false, true) + " " + value;
    }
    return line;
}

} // namespace vst2host
