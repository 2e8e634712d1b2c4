// Placeholder until the extension routes are built: adds no routes.
#include "nmos_extensions/nmos_extensions.h"

bool nmos_extensions_add_routes(vantrel::nmos::Node*) { return true; }
