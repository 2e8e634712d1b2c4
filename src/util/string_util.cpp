// String slicing by markers and splitting by a delimiter.
#include "util/string_util.h"

namespace vantrel {
namespace nmos {

// The search for `end` starts behind `start`, so earlier ones do not count: "a=" and ";" in
// "x;a=5;b" give "5".
std::string extractFromString(const std::string& start, const std::string& end, const std::string& text) {
    size_t found = text.find(start);
    if (found == std::string::npos) return "";
    size_t begin = found + start.size();
    if (end.empty()) return text.substr(begin);
    size_t stop = text.find(end, begin);
    if (stop == std::string::npos) return "";
    return text.substr(begin, stop - begin);
}

bool isUuidText(const char* text) {
    constexpr size_t kUuidTextLength = 36;
    for (size_t i = 0; i < kUuidTextLength; ++i) {
        const char c = text[i];
        const bool dashPosition = i == 8 || i == 13 || i == 18 || i == 23;
        const bool ok = dashPosition ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok) return false;  // also stops at the NUL of a short text
    }
    // Reached only after 36 accepted characters, so this index is still inside the text; a longer
    // text fails here.
    return text[kUuidTextLength] == '\0';
}

std::string extractFromStringReverse(const std::string& start, const std::string& end, const std::string& text) {
    if (text.empty()) return "";
    size_t stop = text.size();
    if (!end.empty()) {
        stop = text.rfind(end);
        // An `end` at position 0 leaves no room before it, and `stop - 1` below would wrap around.
        if (stop == std::string::npos || stop == 0) return "";
    }
    // The last `start` that begins before `stop`.
    size_t found = text.rfind(start, stop - 1);
    if (found == std::string::npos) return "";
    size_t begin = found + start.size();
    // For example "ab" and "bc" in "abc": `stop` is 1 but `begin` is 2, and the unsigned length
    // would wrap.
    if (begin > stop) return "";  // that `start` overlaps `end`
    return text.substr(begin, stop - begin);
}

std::string extractIdFromUrl(const std::string& url) {
    if (url.empty()) return "";
    std::string trimmed = url;
    // Only one slash goes: "a/b/" gives "b", but "a/b//" gives "". So does a text without any
    // slash.
    if (trimmed.back() == '/') trimmed.pop_back();
    return extractFromStringReverse("/", "", trimmed);
}

// As reading `text` piece by piece with std::getline would: no piece after
// a final delimiter, none for an empty text. Split on every HTTP request.
std::vector<std::string> splitString(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos) end = text.size();
        pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return pieces;
}

void removeSpaces(char* text) {
    if (!text) return;
    // `out` never gets ahead of `in`, so no character is overwritten before it is read.
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (*in != ' ') *out++ = *in;
    }
    *out = '\0';
}

}  // namespace nmos
}  // namespace vantrel
