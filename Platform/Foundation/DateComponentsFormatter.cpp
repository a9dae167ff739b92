/*
 * Splits the absolute interval into whole hours, minutes and seconds for the allowed units, then
 * writes them positionally or in words. The sign and the remaining phrase are added last.
 */
#include "Foundation/DateComponentsFormatter.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace foundation {

namespace {

struct Part {
    std::int64_t value;
    const char* singular;
    const char* plural;
    const char* abbreviation;
};

std::string twoDigits(std::int64_t v) {
    char buf[32];
    // Pads to two digits only; 125 prints as "125".
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

}  // namespace

std::optional<std::string> DateComponentsFormatter::stringFromTimeInterval(double seconds) const {
    // The bound keeps the value below 2^53, so every whole second is still exact, and well inside
    // int64.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) return std::nullopt;
    bool negative = seconds < 0;
    // Truncates, so 65.9 seconds counts as 65.
    auto total = static_cast<std::int64_t>(std::fabs(seconds));
    unsigned units = allowedUnits & (Hour | Minute | Second);
    // Bits other than hour, minute and second are ignored; with none of those three, all three are
    // used.
    if (units == 0) units = Hour | Minute | Second;

    // Each allowed unit takes what the larger allowed units left.
    std::vector<Part> parts;
    // For 3725 seconds with all units: 1 hour, 2 minutes and 5 seconds. With only Minute and
    // Second it is 62 minutes and 5 seconds.
    std::int64_t rest = total;
    if (units & Hour) {
        parts.push_back({rest / 3600, "hour", "hours", "h"});
        rest %= 3600;
    }
    if (units & Minute) {
        parts.push_back({rest / 60, "minute", "minutes", "m"});
        rest %= 60;
    }
    if (units & Second) parts.push_back({rest, "second", "seconds", "s"});

    std::string text;
    if (unitsStyle == UnitsStyle::Positional) {
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Only the first part is unpadded: "1:02:05", or "62:05" without hours.
            if (i == 0) text += std::to_string(parts[i].value);
            else text += ":" + twoDigits(parts[i].value);
        }
    } else {
        // Words leave out zero parts, except when everything is zero.
        for (const auto& p : parts) {
            if (p.value == 0) continue;
            // Abbreviated gives "1h 5s"; Short, Full, SpellOut and Brief all give "1 hour, 5
            // seconds".
            if (!text.empty()) text += unitsStyle == UnitsStyle::Abbreviated ? " " : ", ";
            text += std::to_string(p.value);
            if (unitsStyle == UnitsStyle::Abbreviated) text += p.abbreviation;
            else text += std::string(" ") + (p.value == 1 ? p.singular : p.plural);
        }
        // All parts are zero: "0 seconds" or "0s", named after the smallest allowed unit.
        if (text.empty()) {
            const auto& p = parts.back();
            text = unitsStyle == UnitsStyle::Abbreviated ? std::string("0") + p.abbreviation
                                                         : std::string("0 ") + p.plural;
        }
    }
    // An interval that truncates to zero, such as -0.4, gets no minus sign.
    if (negative && total != 0) text = "-" + text;
    // Goes after the sign and the units, as in "-1:05 remaining".
    if (includesTimeRemainingPhrase) text += " remaining";
    return text;
}

}  // namespace foundation
