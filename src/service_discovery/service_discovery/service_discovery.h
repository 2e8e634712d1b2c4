// DNS-SD discovery of registries and peer nodes (interface).
#pragma once

#include <string>
#include <vector>

#include <cjson/cJSON.h>

namespace vantrel {

enum { DNS_REQUEST_IPV4 = 4, DNS_REQUEST_SECURE = 2 };

struct ServiceDiscoveryConfig {
    int flags = 0;
    std::vector<std::string> dnsIps;
    std::string mcastIfName;
    std::string domainName;
};

struct ServiceDiscovery;  // opaque

ServiceDiscovery* service_discovery_create();
ServiceDiscoveryConfig service_discovery_config_from_json(const cJSON* dnsSd);
void service_discovery_set_defaults(ServiceDiscovery* discovery, int defaultFlags, int maxRetryInterval);
bool service_discovery_start(ServiceDiscovery* discovery, const ServiceDiscoveryConfig& config);
void service_discovery_stop(ServiceDiscovery* discovery);
void service_discovery_wait(ServiceDiscovery* discovery);
void service_discovery_destroy(ServiceDiscovery* discovery);

}  // namespace vantrel
