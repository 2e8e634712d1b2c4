// Numbers from outside text, narrowed to int without overflow.
#pragma once

#include <string>

namespace vantrel {
namespace nmos {

// The leading base-10 number of the text, as strtol reads it (blanks, a sign,
// digits; 0 when there are none), clamped to the int range.
int decimalToInt(const std::string& text);
// NaN gives 0; values past the int range give its ends; others are truncated.
int clampToInt(double value);

}  // namespace nmos
}  // namespace vantrel
