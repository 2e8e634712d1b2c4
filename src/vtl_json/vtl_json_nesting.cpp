// Nesting depth of a JSON text, measured without parsing it. The parsers and
// the schema validator recurse once per level, so a body nested deeply enough
// overflows the stack before any of them can reject it.
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

bool vtl_json_nesting_exceeds(const char* text, int limit) {
    if (!text) return false;
    int depth = 0;
    bool inString = false;
    for (const char* at = text; *at; ++at) {
        const char c = *at;
        if (inString) {
            if (c == '\\') {
                if (!at[1]) break;
                ++at;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit) return true;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

}  // namespace nmos
}  // namespace vantrel
