// Private "/x-nmos-ext" routes (interface).
#pragma once

namespace vantrel {
namespace nmos {
class Node;
}
}  // namespace vantrel

bool nmos_extensions_add_routes(vantrel::nmos::Node* node);
