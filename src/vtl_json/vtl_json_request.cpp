// Request bodies: outside text, counted on the text itself before any tree is
// built, in one pass without recursion that allocates nothing. The depth of
// its arrays and objects is bounded (kMaxRequestNesting), so that no body can
// exhaust the stack of a recursive parser, printer or validator later; its
// values are counted, so that a caller can refuse a body whose tree would be
// larger than anything it takes. The elements of a body can be parsed one at
// a time, so that only one element's tree exists at once.
//
// The walks read the text as cJSON does: whitespace is any byte up to 32, a
// string runs to the next double quote that no backslash escapes, and the
// value of a body may be followed by anything (cJSON_Parse ignores it).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

bool isSpace(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

const char* skipSpace(const char* at) {
    while (isSpace(*at)) ++at;
    return at;
}

// The byte after the string whose opening quote is at `at`: past its closing
// quote, or the end of the text when it has none.
const char* afterString(const char* at) {
    for (++at; *at; ++at) {
        if (*at == '\\') {
            if (!*++at) return at;
        } else if (*at == '"') {
            return at + 1;
        }
    }
    return at;
}

// Where the value that begins at `at` ends: at the first ",", "]" or "}"
// outside its strings and the arrays and objects it opens; or at the end of
// the text.
const char* endOfValue(const char* at) {
    int depth = 0;
    while (*at) {
        const char c = *at;
        if (c == '"') {
            at = afterString(at);
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth-- == 0) return at;
        } else if (c == ',' && depth == 0) {
            return at;
        }
        ++at;
    }
    return at;
}

// The tree of the one value that the bytes [begin, end) hold, with
// whitespace around it; null when they hold anything else. cJSON skips a
// byte-order mark at the start of what it is given, which only the start of
// a body may carry: no value begins with that byte.
JsonTree parseValue(const char* begin, const char* end) {
    begin = std::min(skipSpace(begin), end);
    if (begin == end || static_cast<unsigned char>(*begin) == 0xEF) return nullptr;
    const char* parsedTo = nullptr;
    JsonTree value(cJSON_ParseWithLengthOpts(begin, static_cast<size_t>(end - begin), &parsedTo, false));
    if (!value) return nullptr;
    parsedTo = std::min(skipSpace(parsedTo), end);
    return parsedTo == end ? std::move(value) : nullptr;
}

// Walks the elements of the outermost array, or the member values of the
// outermost object, of `text` as cJSON_Parse reads them, each parsed alone;
// `use`, when given, gets each tree. True when the text is JSON; a walk that
// finds it is not stops there.
bool walkElements(const char* text, const std::function<void(cJSON* element)>* use) {
    const char* at = std::strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
    at = skipSpace(at);
    const char open = *at;
    if (open != '[' && open != '{') return JsonTree(cJSON_Parse(text)) != nullptr;
    const char close = open == '[' ? ']' : '}';
    at = skipSpace(at + 1);
    if (*at == close) return true;
    for (;;) {
        if (open == '{') {
            // The member's name: a string, its escapes checked as cJSON does.
            if (*at != '"') return false;
            const char* nameEnd = afterString(at);
            if (!parseValue(at, nameEnd)) return false;
            at = skipSpace(nameEnd);
            if (*at != ':') return false;
            ++at;
        }
        const char* end = endOfValue(at);
        JsonTree element = parseValue(at, end);
        if (!element) return false;
        if (use) (*use)(element.get());
        if (*end != ',') return *end == close;
        at = skipSpace(end + 1);
    }
}

}  // namespace

JsonTextCounts vtl_json_count_request(const char* text) {
    JsonTextCounts counts;
    if (!text) return counts;
    uint64_t objects = 0;  // bit d - 1 set: the array or object open at depth d is an object
    int depth = 0;
    bool nameNext = false;  // just inside an object, or after its ",": a string is a member's name
    bool inToken = false;   // inside a number, a literal or other bytes outside strings
    size_t elementValues = 0;
    auto valueBegins = [&] {
        ++counts.values;
        if (depth == 1) {
            ++counts.elements;
            elementValues = 0;
        }
        if (depth >= 1) counts.largestElement = std::max(counts.largestElement, ++elementValues);
    };
    for (const char* at = text; *at;) {
        const char c = *at;
        if (c == '"') {
            if (!nameNext) valueBegins();
            nameNext = false;
            inToken = false;
            at = afterString(at);
            continue;
        }
        ++at;
        if (c == '[' || c == '{') {
            valueBegins();
            if (++depth > kMaxRequestNesting) {
                counts.depth = depth;
                return counts;  // refused: counting stops here
            }
            counts.depth = std::max(counts.depth, depth);
            const uint64_t bit = uint64_t{1} << (depth - 1);
            objects = c == '{' ? objects | bit : objects & ~bit;
            nameNext = c == '{';
            inToken = false;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
            nameNext = false;
            inToken = false;
        } else if (c == ',') {
            nameNext = depth > 0 && ((objects >> (depth - 1)) & 1) != 0;
            inToken = false;
        } else if (c == ':') {
            nameNext = false;
            inToken = false;
        } else if (isSpace(c)) {
            inToken = false;
        } else if (!inToken) {
            valueBegins();
            nameNext = false;
            inToken = true;
        }
    }
    return counts;
}

cJSON* vtl_json_create_from_request(const char* text) {
    if (!text || vtl_json_count_request(text).nestsTooDeep()) return nullptr;
    return cJSON_Parse(text);
}

bool vtl_json_for_each_request_element(const char* text, const std::function<void(cJSON* element)>& use) {
    if (!text || vtl_json_count_request(text).nestsTooDeep()) return false;
    // The whole body is checked before the first element is used.
    if (!walkElements(text, nullptr)) return false;
    walkElements(text, &use);  // the same walk: only memory can end it early now
    return true;
}

}  // namespace nmos
}  // namespace vantrel
