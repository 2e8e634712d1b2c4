// The IS-04 API versions the node serves and accepts from registries and peer nodes.
#pragma once

#include <set>
#include <string>

namespace vantrel {

extern const std::set<std::string> gIS04SupportedVersions;  // {"v1.2", "v1.3"}

}  // namespace vantrel
