// String slicing and splitting.
#pragma once

#include <string>
#include <vector>

namespace vantrel {
namespace nmos {

// The piece after the first `start` up to the next `end` (to the text's end for
// an empty `end`); "" when either marker is missing.
std::string extractFromString(const std::string& start, const std::string& end, const std::string& text);
// The piece between the last `start` before the last `end` and that `end`.
std::string extractFromStringReverse(const std::string& start, const std::string& end, const std::string& text);
// The last path piece of a URL, ignoring one trailing '/'.
std::string extractIdFromUrl(const std::string& url);
// Pieces between delimiters; empty pieces stay, a trailing delimiter adds none.
std::vector<std::string> splitString(const std::string& text, char delimiter);
// The 8-4-4-4-12 form of a UUID in lower-case hexadecimal (the form of NMOS ids).
bool isUuidText(const char* text);
// Removes every ' ' in place.
void removeSpaces(char* text);

}  // namespace nmos
}  // namespace vantrel
