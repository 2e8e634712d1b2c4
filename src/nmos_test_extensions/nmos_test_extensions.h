// Test "/x-nmos-test" routes (interface).
#pragma once

namespace vantrel {
namespace nmos {
class Node;
}
}  // namespace vantrel

bool nmos_test_extensions_add_routes(vantrel::nmos::Node* node);
