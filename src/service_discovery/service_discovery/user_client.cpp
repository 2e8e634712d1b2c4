// A request in progress: its queries in turn (unicast types first, then
// multicast types), the first one with services answering it.
#include <exception>
#include <memory>

#include "service_discovery/service_discovery/avahi_dns_client_internal.h"
#include "service_discovery/service_discovery/mdns_client_internal.h"
#include "service_discovery/service_discovery/dns_client_internal.h"
#include "util/log.h"

namespace vantrel {

UserClient::UserClient(ServiceDiscovery* owner, ServiceDiscovery::Request&& queued)
    : owner(owner), request(std::move(queued.request)), doneTimer(owner->loop, [this] { cb(); }) {
    owner->userClients.insert(this);
    mResult.requestId = queued.id;
    callback = std::move(request.callback);
    request.callback = [this](const ServiceDiscoveryDnsResult& result) { onClientResult(result); };

    const ServiceDiscoveryConfig& config = owner->config;
    if ((config.flags & SERVICE_DISCOVERY_ENABLE_UNICAST) && !config.domainName.empty() && !config.dnsIps.empty()) {
        unicastTypes.push_back(request.serviceType);
        unicastTypes.insert(unicastTypes.end(), queued.alternativeTypes.begin(), queued.alternativeTypes.end());
    }
    if (config.flags & SERVICE_DISCOVERY_ENABLE_MULTICAST) {
        // The alternative types stay as they are: they match their own advertised types.
        multicastTypes.push_back(request.serviceType + ".local");
        multicastTypes.insert(multicastTypes.end(), queued.alternativeTypes.begin(), queued.alternativeTypes.end());
    }
    if (unicastTypes.empty() && multicastTypes.empty()) {
        VTL_ERROR("Unicast and multicast discovery not possible\n");
        doneTimer.armIn(0);
    }
}

UserClient::~UserClient() { owner->userClients.erase(this); }

void UserClient::discoverNext() {
    if (!unicastTypes.empty()) {
        request.serviceType = unicastTypes.front();
        unicastTypes.pop_front();
        new AvahiDnsClient(owner, request);  // owned through ServiceDiscovery::clients
    } else if (!multicastTypes.empty()) {
        request.serviceType = multicastTypes.front();
        multicastTypes.pop_front();
        new MdnsClient(owner, request);
    } else {
        // No type is left, so the answer is an empty list. It goes through the timer because cb()
        // deletes this object while discoverNext and its caller are still running on it.
        doneTimer.armIn(0);
    }
}

void UserClient::onClientResult(const ServiceDiscoveryDnsResult& result) {
    if (result.services.empty()) {
        discoverNext();
        return;
    }
    mResult.services = result.services;
    mResult.fromListener = result.fromListener;
    doneTimer.armIn(0);
}

void UserClient::cb() {
    // Deletion waits until the function returns, so mResult stays valid during the callback, and
    // it also happens on the early return.
    std::unique_ptr<UserClient> self(this);  // the request ends here, answered or not
    if (!callback) return;
    // An exception must not travel into the C poll loop that fires the timer, nor cut short
    // abandonQueries before it has answered the remaining requests.
    try {
        callback(mResult);
    } catch (const std::exception& error) {
        VTL_ERROR("discovery request callback failed: %s\n", error.what());
    } catch (...) {
        VTL_ERROR("discovery request callback failed\n");
    }
}

}  // namespace vantrel
