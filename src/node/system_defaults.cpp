// The two host operations with defaults on the library's side.
#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {

bool System::initSystemResources(const cJSON*, const cJSON*) { return true; }

void System::addHttpRoutes(Node*) {}

}  // namespace nmos
}  // namespace vantrel
