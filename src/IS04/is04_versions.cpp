/*
 * Defines the one version set that both the registry and the peer monitor pass to discovery.
 */
#include "IS04/is04_versions.h"

namespace vantrel {

const std::set<std::string> gIS04SupportedVersions{"v1.2", "v1.3"};

}  // namespace vantrel
