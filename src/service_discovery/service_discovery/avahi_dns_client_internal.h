// Unicast (wide-area) DNS-SD of one service type through the discovery
// thread's embedded avahi-core server: browse ServiceDiscoveryConfig::domainName,
// resolve every instance heard of, read its TXT record; through when the
// browser has reported all-for-now (or failed) and every resolver has answered.
#pragma once

#include <avahi-core/lookup.h>

#include <optional>
#include <set>
#include <string>

#include "service_discovery/service_discovery/dns_client_internal.h"

namespace vantrel {

class AvahiDnsClient : public DnsClient {
public:
    AvahiDnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request);
    bool discover() override;  // true when the browser runs
    bool discoverRedundant() override;
    ~AvahiDnsClient() override;  // frees the open resolvers, then the browser

    // Arms the done event once the browser is through and every resolver answered.
    void checkDone();

    AvahiSServiceBrowser* avahiBrowser = nullptr;  // owned
    bool allForNow = false;
    unsigned expected = 0;                       // resolvers started minus those that ended without a service
    std::set<AvahiSServiceResolver*> resolvers;  // open ones, owned; each leaves in its callback
};

// The value after the first occurrence of `key` (with its "=") in the text form
// of a TXT list (each string in double quotes), up to the next double quote;
// none when the key or the closing quote is missing.
std::optional<std::string> extractTxtValue(const std::string& key, const std::string& txt);

}  // namespace vantrel
