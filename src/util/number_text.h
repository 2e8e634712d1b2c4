// Numbers from outside text, narrowed to int without overflow.
#pragma once

#include <optional>
#include <string>

namespace vantrel {
namespace nmos {

// The leading base-10 number of the text as strtol reads it (blanks, a sign,
// digits; reading stops at the first other character), saturated at the long
// range; none when no digit is there.
std::optional<long> leadingDecimal(const std::string& text);
// The leading base-10 number of the text, as strtol reads it (blanks, a sign,
// digits; 0 when there are none), clamped to the int range.
int decimalToInt(const std::string& text);
// NaN gives 0; values past the int range give its ends; others are truncated.
int clampToInt(double value);

}  // namespace nmos
}  // namespace vantrel
