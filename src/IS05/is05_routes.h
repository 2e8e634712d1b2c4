// IS-05 Connection API routes (interface).
#pragma once

namespace vantrel {
namespace nmos {
class Node;
}
}  // namespace vantrel

bool is05_add_routes(vantrel::nmos::Node* node);
