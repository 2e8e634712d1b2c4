// Placeholder until the IS-05 Connection API is built: adds no routes.
#include "IS05/is05_routes.h"

bool is05_add_routes(vantrel::nmos::Node*) { return true; }
