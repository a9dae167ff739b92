#pragma once
// Writes a time interval as text in hours, minutes and seconds: positionally ("1:05") or in words
// ("1 minute, 5 seconds").

#include <cstdint>
#include <optional>
#include <string>

namespace foundation {

class DateComponentsFormatter {
public:
    enum class UnitsStyle { Positional = 0, Abbreviated = 1, Short = 2, Full = 3, SpellOut = 4, Brief = 5 };
    // Calendar-unit bits as the platform numbers them.
    enum Unit : unsigned { Hour = 1u << 5, Minute = 1u << 6, Second = 1u << 7 };

    UnitsStyle unitsStyle = UnitsStyle::Positional;
    unsigned allowedUnits = Hour | Minute | Second;
    bool includesTimeRemainingPhrase = false;

    // None for a value that is not finite. Fractions of the smallest allowed unit are dropped.
    std::optional<std::string> stringFromTimeInterval(double seconds) const;
};

}  // namespace foundation
