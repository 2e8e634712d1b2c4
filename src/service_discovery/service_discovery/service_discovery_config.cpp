// Discovery and advertiser settings from the "dns-sd" configuration object.
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "util/log.h"
#include "util/resolver.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {

bool sameSettings(const ServiceDiscoveryConfig& a, const ServiceDiscoveryConfig& b) {
    return a.flags == b.flags && a.dnsIps == b.dnsIps && a.mcastIfName == b.mcastIfName && a.domainName == b.domainName;
}

ServiceDiscoveryConfig dnsSdConfigFromJson(const cJSON* dnsSd, const char* caller) {
    ServiceDiscoveryConfig config;
    const std::string dnsIp = nmos::vtl_json_get_str(dnsSd, "dns_ip", "");
    config.domainName = nmos::vtl_json_get_str(dnsSd, "domain_name", "");
    config.mcastIfName = nmos::vtl_json_get_str(dnsSd, "mcast_if_name", "");

    // IPv4 is set in every case, and the two query kinds are on unless switched off: with neither
    // key present the flags are 1 | 4 | 8 = 13, and with "enable_multicast" false they are 5.
    config.flags = SERVICE_DISCOVERY_USE_IPV4;
    if (nmos::vtl_json_get_bool(dnsSd, "enable_unicast", true)) config.flags |= SERVICE_DISCOVERY_ENABLE_UNICAST;
    if (nmos::vtl_json_get_bool(dnsSd, "enable_multicast", true)) config.flags |= SERVICE_DISCOVERY_ENABLE_MULTICAST;

    if (config.domainName == "auto") {
        config.domainName = nmos::getNetworkDomainName();
        if (config.domainName.empty())
            VTL_ERROR("%s Error determining domain name\n", caller);  // unicast stays off
        else
            VTL_TRACE("domain %s\n", config.domainName.c_str());
    }

    // "auto" may yield several servers or none; other text is stored unchecked as a single entry.
    if (dnsIp == "auto") {
        config.dnsIps = nmos::getNetworkDnsIps();
        for (size_t i = 0; i < config.dnsIps.size(); ++i)
            VTL_TRACE("DNS ip %d %s\n", static_cast<int>(i), config.dnsIps[i].c_str());
    } else {
        // An empty text too: it still counts as one (unusable) server.
        config.dnsIps.push_back(dnsIp);
    }
    return config;
}

ServiceDiscoveryConfig service_discovery_config_from_json(const cJSON* dnsSd) {
    VTL_TRACE("start\n");
    ServiceDiscoveryConfig config = dnsSdConfigFromJson(dnsSd, "service_discovery_config_from_json");
    VTL_TRACE("end\n");
    return config;
}

}  // namespace vantrel
