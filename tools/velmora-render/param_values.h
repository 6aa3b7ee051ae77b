#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::cli {

enum class ParamKind { Double, Integer, Boolean, Choice, Group, Page, Other };

// One parameter as the plug-in declared it, read back from the host.
struct ParamInfo {
    std::string name;
    std::string type; // the OpenFX type name
    ParamKind kind = ParamKind::Other;
    std::string label;
    std::string hint;
    std::string parent;
    bool secret = false;
    std::optional<double> defaultValue;
    std::optional<double> min, max, displayMin, displayMax;
    std::vector<std::string> options;  // choices, in index order
    std::vector<std::string> children; // pages, in page order
};

struct ClipInfo {
    std::string name;
    std::string label;
    bool optional = false;
};

struct PluginInfo {
    std::string identifier;
    std::string version;
    std::string label;
    std::string grouping;
    std::vector<ClipInfo> clips;
    std::vector<ParamInfo> params; // declaration order
};

// A value ready for the host: `number` for doubles, `integer` for integers, booleans and choices.
struct ParamSetting {
    std::string name;
    ParamKind kind = ParamKind::Other;
    double number = 0.0;
    int integer = 0;
};

// Parses "name=value" against the declared parameters: numbers within the declared range,
// booleans as 1/0/true/false/on/off/yes/no, choices by option label (first) or 0-based index.
// Throws std::invalid_argument naming what is valid.
ParamSetting parseParamSetting(const std::vector<ParamInfo>& params, const std::string& text);

// The plug-in's description as a host would show it: pages in order, then what no page holds.
std::string formatPluginInfo(const PluginInfo& info);

} // namespace velmora::cli
