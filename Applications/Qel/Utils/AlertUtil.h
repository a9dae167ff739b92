#pragma once
// Runs an informational alert modally.

#include <optional>
#include <string>
#include <vector>

class AlertUtil {
public:
    AlertUtil() = delete;
    // The modal response: 1000 for the first button title, 1001 for the second, and so on.
    static long showInformationalAlert(const std::string& title, const std::optional<std::string>& text,
                                       const std::vector<std::string>& buttonTitles);
};
