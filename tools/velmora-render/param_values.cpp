/*
 * Turns a NAME=VALUE string into a typed setting checked against a plug-in's declared parameters,
 * and prints those declarations as readable text. Both directions share the small helpers at the
 * top, so the ranges and option lists in error messages are worded from the same declarations that
 * the parser checks. Parsing runs in a fixed order: split, look up the name, convert by kind,
 * check the range; a failure at any step throws std::invalid_argument with the valid choices in
 * its message. Nothing is kept between calls.
 */
#include "param_values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace velmora::cli {
namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs at both ends; a string of nothing else gives an empty one, which also
// keeps npos out of the substr arithmetic.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Shells keep quotes inside single-quoted words: --set 'gpuMode="OFF (CPU)"'.
std::string unquote(const std::string& s) {
    // The size test keeps a lone quote character from counting as both ends of a pair. One layer
    // is removed, and the two quotes must be the same character.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// Insertions, deletions, substitutions and swaps of neighbours that turn `a` into `b`: a swapped
// pair ("Strenght") is the commonest slip of the fingers and counts once.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] holds the cost of turning the first i characters of `a` into the first j of `b`. Row
    // 0 and column 0 are pure insertions and deletions, so they must be filled before the main
    // loop reads them.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Looks two cells back, hence the guards on i and j. For "ab" against "ba", the step
            // above gives d[2][2] = 2, and this one lowers it to d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Default stream formatting keeps six significant digits and drops trailing zeros: 50.0 prints as
// 50, and 1234567 as 1.23457e+06. Use it for display, not for values that must be read back
// exactly.
std::string number(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// Hosts fill undeclared ranges with the type's extremes; those are no range to show.
bool bounded(const std::optional<double>& v) {
    return v && std::fabs(*v) < 1e9;
}

// The kinds that can be set. Groups and pages organise other parameters and carry no value, so
// name lookup, suggestions and the leftover listing all filter through this.
bool isValueKind(ParamKind k) {
    return k == ParamKind::Double || k == ParamKind::Integer || k == ParamKind::Boolean ||
           k == ParamKind::Choice;
}

// Produces text such as: 0 "Off", 1 "On". The numbers are the same 0-based indices that
// parseParamSetting accepts for a choice.
std::string optionList(const ParamInfo& p) {
    std::string out;
    for (std::size_t i = 0; i < p.options.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(i) + " \"" + p.options[i] + "\"";
    }
    return out;
}

std::string rangeText(const ParamInfo& p) {
    if (bounded(p.min) && bounded(p.max)) return "from " + number(*p.min) + " to " + number(*p.max);
    if (bounded(p.min)) return "of at least " + number(*p.min);
    if (bounded(p.max)) return "of at most " + number(*p.max);
    return "";
}

std::string validValues(const ParamInfo& p) {
    switch (p.kind) {
        case ParamKind::Double: return p.name + " takes a number " + rangeText(p);
        case ParamKind::Integer: return p.name + " takes a whole number " + rangeText(p);
        case ParamKind::Boolean: return p.name + " takes on/off, true/false, yes/no or 1/0";
        case ParamKind::Choice:
            return p.name + " takes one of " + optionList(p) + " (label or index)";
        default: return p.name + " takes no value";
    }
}

// Both ends are inclusive, and a side that is not bounded is not checked. `text` is the NAME=VALUE
// form that opens the message.
void checkRange(const ParamInfo& p, double v, const std::string& text) {
    if ((bounded(p.min) && v < *p.min) || (bounded(p.max) && v > *p.max))
        throw std::invalid_argument(text + ": out of range; " + validValues(p));
}

bool parseDouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on failure but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    // Comparing `end` with the end of the string rejects trailing text such as "5px". isfinite
    // rejects "inf" and "nan", which strtod itself accepts; a NaN would also slip through both
    // comparisons in checkRange.
    return errno == 0 && end == s.c_str() + s.size() && std::isfinite(v);
}

bool parseInt(const std::string& s, int& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long l = std::strtol(s.c_str(), &end, 10);
    // long is 64 bits wide on some platforms, so errno alone would not catch values beyond a
    // 32-bit int. The lower limit is written as a subtraction because 2147483648 does not fit a
    // 32-bit long. On failure `v` is left untouched.
    if (errno != 0 || end != s.c_str() + s.size() || l < -2147483647L - 1 || l > 2147483647L)
        return false;
    v = static_cast<int>(l);
    return true;
}

const char* kindName(ParamKind k) {
    switch (k) {
        case ParamKind::Double: return "double";
        case ParamKind::Integer: return "integer";
        case ParamKind::Boolean: return "boolean";
        case ParamKind::Choice: return "choice";
        case ParamKind::Group: return "group";
        case ParamKind::Page: return "page";
        case ParamKind::Other: break;
    }
    return "other";
}

std::string defaultText(const ParamInfo& p) {
    if (!p.defaultValue) return "";
    const double v = *p.defaultValue;
    if (p.kind == ParamKind::Boolean) return v != 0.0 ? "on" : "off";
    if (p.kind == ParamKind::Choice) {
        const auto i = static_cast<long>(v);
        // A default index outside the option list falls through to the plain number below instead
        // of reading past the end.
        if (i >= 0 && i < static_cast<long>(p.options.size()))
            return std::to_string(i) + " \"" + p.options[i] + "\"";
    }
    return number(v);
}

// Exact, case-sensitive match; the first one wins. The pointer refers into `params`, so it is
// valid only while that vector lives and is not resized. Null means no match.
const ParamInfo* findByName(const std::vector<ParamInfo>& params, const std::string& name) {
    for (const ParamInfo& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

void describeParam(std::string& out, const std::vector<ParamInfo>& params, const ParamInfo& p) {
    std::string head = "  " + p.name;
    // Pads to column 22 but keeps at least one space after a long name: a 25-character name makes
    // 27 with the indent, so the head grows to 28. The kind below is padded to column 31 the same
    // way.
    head.resize(std::max<std::size_t>(head.size() + 1, 22), ' ');
    head += kindName(p.kind);
    head.resize(std::max<std::size_t>(head.size() + 1, 31), ' ');
    head += "\"" + p.label + "\"";
    if (!p.parent.empty()) {
        // The parent is stored by name; its label is shown if it can be found and is not empty,
        // otherwise the raw name.
        const ParamInfo* group = findByName(params, p.parent);
        head += "  (in " +
                (group && !group->label.empty() ? "\"" + group->label + "\"" : p.parent) + ")";
    }
    out += head + "\n";
    std::string detail;
    if (!defaultText(p).empty()) detail += "default " + defaultText(p);
    if (p.kind == ParamKind::Double || p.kind == ParamKind::Integer) {
        if (bounded(p.min) || bounded(p.max))
            detail += "; range " + (bounded(p.min) ? number(*p.min) : std::string("-inf")) +
                      " to " + (bounded(p.max) ? number(*p.max) : std::string("inf"));
        if (bounded(p.displayMin) && bounded(p.displayMax))
            detail += "; slider " + number(*p.displayMin) + " to " + number(*p.displayMax);
    }
    const std::string indent(6, ' ');
    if (!detail.empty()) out += indent + detail + "\n";
    if (p.kind == ParamKind::Choice) out += indent + "options " + optionList(p) + "\n";
    if (!p.hint.empty()) out += indent + p.hint + "\n";
}

} // namespace

ParamSetting parseParamSetting(const std::vector<ParamInfo>& params, const std::string& text) {
    // Splits at the first '=', so later ones stay in the value. A missing '=' or an empty name is
    // refused here.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw std::invalid_argument("--set " + text + ": write NAME=VALUE, e.g. smearStrength=50");
    const std::string name = trim(text.substr(0, equals));
    // Trimming comes before unquoting, so blanks inside the quotes survive as part of the value.
    const std::string value = unquote(trim(text.substr(equals + 1)));
    const ParamInfo* p = findByName(params, name);
    if (!p || !isValueKind(p->kind)) {
        std::string visible, hidden, hint;
        // One above the largest distance accepted, because the test below is strict. Names of up
        // to 8 characters allow 2 edits; a 13-character name allows 13 / 3 = 4, so this starts at
        // 5. On a tie the earlier declared parameter stays.
        std::size_t nearest = std::max<std::size_t>(2, name.size() / 3) + 1;
        for (const ParamInfo& q : params) {
            if (!isValueKind(q.kind)) continue;
            std::string& list = q.secret ? hidden : visible;
            list += (list.empty() ? "" : ", ") + q.name;
            // Both sides are lowered, so a name wrong only in case has distance 0 and is suggested
            // with its declared spelling.
            const std::size_t distance = editDistance(lower(q.name), lower(name));
            if (distance < nearest) {
                nearest = distance;
                hint = " (did you mean " + q.name + "?)";
            }
        }
        std::string message = p ? name + " is a " + kindName(p->kind) + " and takes no value"
                                : "unknown parameter " + name + hint;
        message += "; parameters: " + visible;
        if (!hidden.empty()) message += "; hidden: " + hidden;
        throw std::invalid_argument(message);
    }

    ParamSetting setting{p->name, p->kind, 0.0, 0};
    const std::string shown = p->name + "=" + value;
    switch (p->kind) {
        case ParamKind::Double:
            if (!parseDouble(value, setting.number))
                throw std::invalid_argument(shown + ": not a number; " + validValues(*p));
            checkRange(*p, setting.number, shown);
            break;
        case ParamKind::Integer:
            if (!parseInt(value, setting.integer))
                throw std::invalid_argument(shown + ": not a whole number; " + validValues(*p));
            checkRange(*p, setting.integer, shown);
            break;
        case ParamKind::Boolean: {
            const std::string v = lower(value);
            if (v == "1" || v == "true" || v == "on" || v == "yes")
                setting.integer = 1;
            else if (v == "0" || v == "false" || v == "off" || v == "no")
                setting.integer = 0;
            else
                throw std::invalid_argument(shown + ": not a boolean; " + validValues(*p));
            break;
        }
        case ParamKind::Choice: {
            // Labels win over indices: "256" names an option of a list that holds "256".
            auto it = std::find(p->options.begin(), p->options.end(), value);
            // The exact pass runs first so that labels differing only in case can each be
            // selected; this looser pass takes the first match.
            if (it == p->options.end())
                it = std::find_if(p->options.begin(), p->options.end(),
                                  [&](const std::string& o) { return lower(o) == lower(value); });
            // With options "128" and "256", the value "256" matches a label and gives index 1,
            // while "1" matches none and is read as index 1. parseInt must come first in the
            // condition below, since the range tests read what it stored.
            if (it != p->options.end()) {
                setting.integer = static_cast<int>(it - p->options.begin());
            } else if (!parseInt(value, setting.integer) || setting.integer < 0 ||
                       setting.integer >= static_cast<int>(p->options.size())) {
                throw std::invalid_argument(shown + ": no such option; " + validValues(*p));
            }
            break;
        }
        default: break;
    }
    return setting;
}

std::string formatPluginInfo(const PluginInfo& info) {
    std::string out = info.label.empty() ? info.identifier : info.label;
    out +=
        "  (" + info.identifier + (info.version.empty() ? "" : ", version " + info.version) + ")\n";
    if (!info.grouping.empty()) out += "Menu: " + info.grouping + "\n";
    if (!info.clips.empty()) {
        out += "Clips:";
        for (std::size_t i = 0; i < info.clips.size(); ++i)
            out += std::string(i ? ", " : " ") + info.clips[i].name +
                   (info.clips[i].optional ? " (optional)" : "");
        out += "\n";
    }

    // Names already printed under a page. The leftover sections skip them, so a hidden parameter
    // that a page lists appears under that page and not again under "Hidden".
    std::vector<std::string> shown;
    for (const ParamInfo& page : info.params) {
        if (page.kind != ParamKind::Page) continue;
        out += "\nPage \"" + page.label + "\" (" + page.name + "):\n";
        for (const std::string& child : page.children) {
            const ParamInfo* p = findByName(info.params, child);
            // A page may name a child that is not among the declared parameters; it is skipped.
            if (!p) continue;
            describeParam(out, info.params, *p);
            shown.push_back(child);
        }
    }
    // Prints the value parameters no page listed, with the title held back until the first match
    // so an empty section leaves no heading. Members of a group that a page lists only by the
    // group's name end up here too.
    auto rest = [&](bool secret, const char* title) {
        bool any = false;
        for (const ParamInfo& p : info.params) {
            if (!isValueKind(p.kind) || p.secret != secret) continue;
            if (std::find(shown.begin(), shown.end(), p.name) != shown.end()) continue;
            if (!any) out += std::string("\n") + title + ":\n";
            any = true;
            describeParam(out, info.params, p);
        }
    };
    rest(false, "Not on a page");
    rest(true, "Hidden");
    return out;
}

} // namespace velmora::cli
