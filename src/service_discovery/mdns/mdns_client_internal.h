// The multicast query of one service type on ServiceDiscoveryConfig::mcastIfName.
#pragma once

#include "service_discovery/service_discovery/dns_client_internal.h"

namespace vantrel {

class MdnsClient : public DnsClient {
public:
    MdnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request);
    bool discover() override;
    bool discoverRedundant() override;
    ~MdnsClient() override;

    bool listening = false;  // the services came in the listening window on port 5353
};

}  // namespace vantrel
