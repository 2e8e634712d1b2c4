// The discovered-service record shared with IS-04.
#include <string>

#include "service_discovery/service_discovery/service_discovery.h"

namespace vantrel {

// Compares two service records field by field and builds the host part of a service's URL.
bool ServiceInfo::operator==(const ServiceInfo& other) const {
    return address == other.address && name == other.name && port == other.port && pri == other.pri &&
           secure == other.secure && apiSelector == other.apiSelector && ver_slf == other.ver_slf &&
           ver_src == other.ver_src && ver_flw == other.ver_flw && ver_dvc == other.ver_dvc &&
           ver_snd == other.ver_snd && ver_rcv == other.ver_rcv;
}

// A secure service named "registry" on port 8443 gives "registry:8443"; a port not yet known shows
// up as ":-1".
std::string ServiceInfo::urlHost() const { return (secure ? name : address) + ":" + std::to_string(port); }

}  // namespace vantrel
