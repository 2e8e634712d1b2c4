// Unicast DNS-SD browsing and resolving of one service type. Everything here
// runs on the discovery thread; the browser and resolver callbacks get the
// client as user data.
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <exception>

#include "service_discovery/service_discovery/avahi_dns_client_internal.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/string_util.h"

namespace vantrel {

namespace {

const char* serverErrorText(const ServiceDiscovery* owner) {
    return avahi_strerror(owner->server ? avahi_server_errno(owner->server) : owner->serverError);
}

// The service of one resolved instance, appended to the client's results.
void addResolvedService(AvahiDnsClient* client, AvahiProtocol protocol, const char* name, const char* type,
                        const char* domain, const char* hostName, const AvahiAddress* address, uint16_t port,
                        AvahiStringList* txt, AvahiLookupResultFlags flags) {
    VTL_TRACE("Service '%s' of type '%s' in domain '%s' with protocol %d with address protocol %d :\n\n", name, type,
              domain, protocol, address->proto);
    char addressText[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(addressText, sizeof addressText, address);
    char* txtText = avahi_string_list_to_string(txt);
    const std::string txtRecord = txtText ? txtText : "";
    avahi_free(txtText);
    VTL_TRACE(
        "\t%s:%u (%s)\n\tprotocol=%d\n\tTXT=%s\n\tcookie is %u\n\tis_local: %i\n\tour_own: %i\n"
        "\twide_area: %i\n\tmulticast: %i\n\tcached: %i\n",
        hostName, port, addressText, address->proto, txtRecord.c_str(), avahi_string_list_get_service_cookie(txt),
        !!(flags & AVAHI_LOOKUP_RESULT_LOCAL), !!(flags & AVAHI_LOOKUP_RESULT_OUR_OWN),
        !!(flags & AVAHI_LOOKUP_RESULT_WIDE_AREA), !!(flags & AVAHI_LOOKUP_RESULT_MULTICAST),
        !!(flags & AVAHI_LOOKUP_RESULT_CACHED));

    const std::optional<std::string> apiVer = extractTxtValue("api_ver=", txtRecord);
    const std::optional<std::string> apiProto = extractTxtValue("api_proto=", txtRecord);
    const std::optional<std::string> apiSelector = extractTxtValue("api_selector=", txtRecord);
    VTL_INFO("api_ver: %s\napi_proto:%s\n", apiVer ? apiVer->c_str() : "(null)",
             apiProto ? apiProto->c_str() : "(null)");

    client->results.emplace_back();
    const bool secure = client->request.flags & DNS_REQUEST_SECURE;
    // A rejected protocol leaves the record invalid (port -1): gathered, never delivered.
    const bool protocolAccepted = secure ? (!apiProto || *apiProto == "https") : (apiProto && *apiProto == "http");
    if (!protocolAccepted) return;

    ServiceInfo& service = client->results.back();
    if (apiVer) service.apiVersions = nmos::splitString(*apiVer, ',');
    service.address = address->proto == AVAHI_PROTO_INET6 ? "[" + std::string(addressText) + "]" : addressText;
    service.name = hostName ? hostName : "";
    service.port = port;
    service.secure = secure;
    if (apiSelector) service.apiSelector = *apiSelector;
    const std::optional<std::string> pri = extractTxtValue("pri=", txtRecord);
    service.pri = pri ? nmos::decimalToInt(*pri) : -1;
}

void lowerExpected(AvahiDnsClient* client) {
    if (client->expected > 0) --client->expected;
}

void avahi_resolve_callback(AvahiSServiceResolver* resolver, AvahiIfIndex, AvahiProtocol protocol,
                            AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                            const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                            AvahiLookupResultFlags flags, void* userdata) noexcept {
    auto* client = static_cast<AvahiDnsClient*>(userdata);
    try {
        const std::string& expectedType = client->request.serviceType;
        if (!type || expectedType != type) {
            VTL_TRACE("Resolve Callback Failed due to Incorrect Service Type. Expecting: %s Acutal :%s\n\n",
                      expectedType.c_str(), type ? type : "");
            lowerExpected(client);
        } else if (event == AVAHI_RESOLVER_FAILURE || !address) {
            lowerExpected(client);
            VTL_TRACE("(Resolver) Failed to resolve service '%s' of type '%s' in domain '%s': %s\n\n", name, type,
                      domain, serverErrorText(client->owner));
        } else if ((protocol == AVAHI_PROTO_INET6 || address->proto == AVAHI_PROTO_INET6) &&
                   !(client->request.flags & DNS_REQUEST_IPV6)) {
            VTL_TRACE("Skipping IPv6 service\n");
            lowerExpected(client);
        } else {
            addResolvedService(client, protocol, name, type, domain, hostName, address, port, txt, flags);
        }
    } catch (const std::exception& error) {
        VTL_ERROR("resolver callback failed: %s\n", error.what());
        lowerExpected(client);
    }
    client->resolvers.erase(resolver);
    avahi_s_service_resolver_free(resolver);
    client->checkDone();
}

const char* browserEventName(AvahiBrowserEvent event) {
    switch (event) {
        case AVAHI_BROWSER_NEW:
            return "NEW";
        case AVAHI_BROWSER_REMOVE:
            return "REMOVE";
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            return "CACHE_EXHAUSTED";
        case AVAHI_BROWSER_ALL_FOR_NOW:
            return "ALL_FOR_NOW";
        case AVAHI_BROWSER_FAILURE:
            return "FAILURE";
    }
    return "";
}

void browseEvent(AvahiDnsClient* client, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                 const char* name, const char* type, const char* domain) {
    const char* expectedType = client->request.serviceType.c_str();
    if (type && client->request.serviceType != type) {
        VTL_TRACE("Browse Callback Failed due to Incorrect Service Type. Expecting: %s Acutal :%s\n\n", expectedType,
                  type);
        return;
    }
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            VTL_TRACE("(Browser %s) NEW: service '%s' in domain '%s'\n\n", expectedType, name, domain);
            // IPv4 addresses unless the request takes IPv6 ones: asked for any
            // protocol, avahi-core reports whichever address comes first, and an
            // AAAA answer would then hide the A record of a dual-stack service.
            const AvahiProtocol addressProtocol =
                (client->request.flags & DNS_REQUEST_IPV6) ? AVAHI_PROTO_UNSPEC : AVAHI_PROTO_INET;
            AvahiSServiceResolver* resolver = avahi_s_service_resolver_new(
                client->owner->server, interface, protocol, name, type, domain, addressProtocol,
                static_cast<AvahiLookupFlags>(0), avahi_resolve_callback, client);
            if (resolver) {
                try {
                    client->resolvers.insert(resolver);
                } catch (...) {
                    avahi_s_service_resolver_free(resolver);  // untracked, it would outlive the client
                    throw;
                }
                ++client->expected;
            } else {
                VTL_TRACE("Failed to resolve service '%s': %s\n\n", name, serverErrorText(client->owner));
            }
            return;
        }
        case AVAHI_BROWSER_REMOVE:
            // A removed instance that was resolved already stays in the results.
            VTL_TRACE("(Browser %s) REMOVE: service '%s' in domain '%s'\n\n", expectedType, name, domain);
            return;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            VTL_TRACE("(Browser %s) %s\n\n", expectedType, browserEventName(event));
            client->checkDone();
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            client->allForNow = true;
            VTL_TRACE("(Browser %s) %s\n\n", expectedType, browserEventName(event));
            client->checkDone();
            return;
        case AVAHI_BROWSER_FAILURE:
            VTL_TRACE("(Browser %s) %s\n\n", expectedType, serverErrorText(client->owner));
            client->allForNow = true;
            client->expected = 0;
            client->checkDone();
            return;
    }
}

void avahi_browse_callback(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                           AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                           AvahiLookupResultFlags, void* userdata) noexcept {
    auto* client = static_cast<AvahiDnsClient*>(userdata);
    try {
        browseEvent(client, interface, protocol, event, name, type, domain);
    } catch (const std::exception& error) {
        VTL_ERROR("browser callback failed: %s\n", error.what());
    }
}

}  // namespace

AvahiDnsClient::AvahiDnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request)
    : DnsClient(owner, request) {}

AvahiDnsClient::~AvahiDnsClient() {
    for (AvahiSServiceResolver* resolver : resolvers) avahi_s_service_resolver_free(resolver);
    if (avahiBrowser) avahi_s_service_browser_free(avahiBrowser);
    owner->sweepAbandonedLookups();
}

bool AvahiDnsClient::discover() {
    const ServiceDiscoveryConfig& config = owner->config;
    if (config.mcastIfName.empty()) {
        VTL_ERROR("mcast interface name not set\n");
        return false;
    }
    const unsigned interfaceIndex = if_nametoindex(config.mcastIfName.c_str());
    if (interfaceIndex == 0) {
        VTL_ERROR("if_nametoindex() failed\n");
        return false;
    }
    if (owner->server)
        avahiBrowser = avahi_s_service_browser_new(owner->server, static_cast<AvahiIfIndex>(interfaceIndex),
                                                   AVAHI_PROTO_UNSPEC, request.serviceType.c_str(),
                                                   config.domainName.empty() ? nullptr : config.domainName.c_str(),
                                                   static_cast<AvahiLookupFlags>(0), avahi_browse_callback, this);
    if (!avahiBrowser) {
        VTL_ERROR("Failed to create service browser: %s\n\n", serverErrorText(owner));
        return false;
    }
    return true;
}

bool AvahiDnsClient::discoverRedundant() { return true; }

void AvahiDnsClient::checkDone() {
    if (allForNow && results.size() >= expected) doneEvent.armIn(0);
}

}  // namespace vantrel
