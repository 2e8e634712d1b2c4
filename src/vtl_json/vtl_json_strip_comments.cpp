// Comment stripping for configuration text. Comments may stand only at the
// start of a line (after blanks) or right after another comment; anything after
// content on a line is content, so "http://..." inside a value is safe.
#include <cstdlib>
#include <cstring>

#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Index just past the next line break at or after `from`, or `length`.
size_t pastLineBreak(const char* text, size_t from, size_t length) {
    while (from < length && !isLineBreak(text[from])) ++from;
    return from < length ? from + 1 : length;
}

}  // namespace

char* vtl_json_strip_comments(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    if (length == 0) return nullptr;
    char* out = static_cast<char*>(std::malloc(length + 1));
    if (!out) return nullptr;

    size_t kept = 0;
    size_t at = 0;
    // Every pass of the loop begins at a line start.
    while (at < length) {
        if (length - at < 2) {  // a lone last character is kept, even a '/'
            out[kept++] = text[at++];
            break;
        }
        char c = text[at];
        if (isBlank(c)) {
            out[kept++] = c;
            ++at;
        } else if (c == '/' && text[at + 1] == '/') {
            at = pastLineBreak(text, at + 2, length);  // the line break goes too
        } else if (c == '/' && text[at + 1] == '*') {
            // Searched from the opening '/', so "/*/" is a whole comment.
            const char* close = std::strstr(text + at, "*/");
            at = close ? static_cast<size_t>(close - text) + 2 : length;
        } else {
            size_t end = pastLineBreak(text, at, length);
            std::memcpy(out + kept, text + at, end - at);
            kept += end - at;
            at = end;
        }
    }
    out[kept] = '\0';
    return out;
}

}  // namespace nmos
}  // namespace vantrel
