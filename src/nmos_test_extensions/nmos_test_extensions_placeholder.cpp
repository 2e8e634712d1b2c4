// Placeholder until the test routes are built: adds no routes.
#include "nmos_test_extensions/nmos_test_extensions.h"

bool nmos_test_extensions_add_routes(vantrel::nmos::Node*) { return true; }
