/*
 * Reads decimal text through strtol and narrows long or double values to int by clamping.
 */
#include "util/number_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel {
namespace nmos {

std::optional<long> leadingDecimal(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);  // saturates at the long range
    // strtol leaves `end` at the start when it converted nothing: "abc" gives none, "12ab" gives
    // 12.
    if (end == text.c_str()) return std::nullopt;
    return value;
}

int decimalToInt(const std::string& text) {
    const long value = leadingDecimal(text).value_or(0);
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int clampToInt(double value) {
    if (std::isnan(value)) return 0;
    // The range tests come before the cast, because casting an out-of-range double to int is
    // undefined. They also catch both infinities.
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

}  // namespace nmos
}  // namespace vantrel
