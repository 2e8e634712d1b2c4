// The SDP parser's description of a text as a cJSON tree, made in the same
// pass as the grammar reads the text: the tree that printing
// sdptransform::parse's value as JSON text and reading that text back gives
// (members in the order of their names, numbers as doubles, the same strings),
// without the JSON value and the text in between.
#pragma once

#include <string_view>

struct cJSON;

namespace vantrel {
namespace nmos {

// A new tree owned by the caller; null when a text of the description is not
// valid UTF-8 (such a description has no JSON text). Throws std::bad_alloc.
cJSON* sdpTree(std::string_view text);

}  // namespace nmos
}  // namespace vantrel
