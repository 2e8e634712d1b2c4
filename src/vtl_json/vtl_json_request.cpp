// Request bodies: outside text, parsed only when its arrays and objects nest no
// deeper than kMaxRequestNesting. The depth is counted on the text itself, in
// one pass and without recursion, so no body can exhaust the stack of a
// recursive parser, printer or validator later.
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

// Brackets inside strings do not count; a text that is not JSON may pass here
// and is refused by the parser.
bool nestsWithinLimit(const char* text) {
    int depth = 0;
    bool inString = false;
    for (const char* at = text; *at; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\' && at[1]) ++at;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxRequestNesting) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

cJSON* vtl_json_create_from_request(const char* text) {
    if (!text || !nestsWithinLimit(text)) return nullptr;
    return cJSON_Parse(text);
}

}  // namespace nmos
}  // namespace vantrel
