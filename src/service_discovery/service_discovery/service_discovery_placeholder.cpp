// Placeholder until service discovery is built: it discovers nothing.
#include "service_discovery/service_discovery/service_discovery.h"

#include "vtl_json/vtl_json.h"

namespace vantrel {

// Offers part of the discovery interface without a thread or any queries: start merely stores the
// settings, so stop and wait have nothing to end and destroy only frees the object.
struct ServiceDiscovery {
    ServiceDiscoveryConfig config;
};

ServiceDiscovery* service_discovery_create() { return new ServiceDiscovery; }

// Only the interface and domain are read. Flags stay 0, the server list stays empty, and a domain
// of "auto" is kept as that text.
ServiceDiscoveryConfig service_discovery_config_from_json(const cJSON* dnsSd) {
    ServiceDiscoveryConfig config;
    config.mcastIfName = nmos::vtl_json_get_str(dnsSd, "mcast_if_name", "");
    const char* domain = nmos::vtl_json_get_str(dnsSd, "domain_name", "");
    config.domainName = domain;
    return config;
}

void service_discovery_set_defaults(ServiceDiscovery*, int, int) {}
bool service_discovery_start(ServiceDiscovery* discovery, const ServiceDiscoveryConfig& config) {
    discovery->config = config;
    return true;
}
void service_discovery_stop(ServiceDiscovery*) {}
void service_discovery_wait(ServiceDiscovery*) {}
void service_discovery_destroy(ServiceDiscovery* discovery) { delete discovery; }

}  // namespace vantrel
