// One query of one service type (the base of the unicast and multicast
// queries), and the request in progress that runs its queries one after the
// other. Both live on the discovery loop only.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "service_discovery/avahi/avahi_loop_internal.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"

namespace vantrel {

// A query. Made on the loop, it registers in ServiceDiscovery::clients and
// starts on its start event; when it is through it arms its done event, which
// delivers the ordered candidates to the request's callback and deletes the query.
class DnsClient {
public:
    DnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request);
    // Starts the query; false: it ended at once (no services).
    virtual bool discover() = 0;
    // The same on the node's redundant interface; nothing calls it.
    virtual bool discoverRedundant() = 0;
    // The services were heard in a listening window, not asked for.
    virtual bool heardInListeningWindow() const { return false; }
    virtual ~DnsClient();  // leaves ServiceDiscovery::clients

    ServiceDiscovery* const owner;
    std::vector<ServiceInfo> results;  // as gathered
    ServiceDiscoveryDnsRequest request;
    LoopTimer startEvent;  // onStartEvent
    LoopTimer doneEvent;   // onDoneEvent

private:
    void onStartEvent();
    void onDoneEvent();
};

// One request in progress: its unicast queries, then its multicast queries,
// until one yields services; the answer goes to the caller on the done timer.
class UserClient {
public:
    UserClient(ServiceDiscovery* owner, ServiceDiscovery::Request&& request);
    ~UserClient();  // leaves ServiceDiscovery::userClients

    // Starts the next query, or arms the done timer when none is left.
    void discoverNext();
    // Calls the caller's callback with mResult and deletes this object.
    void cb();

    ServiceDiscovery* const owner;
    std::deque<std::string> unicastTypes;
    std::deque<std::string> multicastTypes;
    ServiceDiscoveryDnsRequest request;  // its type set to each query's in turn
    ServiceDiscoveryDnsCallback callback;
    ServiceDiscoveryDnsResult mResult;
    LoopTimer doneTimer;

private:
    void onClientResult(const ServiceDiscoveryDnsResult& result);
};

}  // namespace vantrel
