// The discovery object: its thread and loop, the request queue and
// configuration changes. Requests become UserClients on the loop
// (user_client.cpp); queries are DnsClients (dns_client.cpp and the unicast and
// multicast queries); monitors are in monitored_services.cpp.

#include <algorithm>
#include <utility>

#include "service_discovery/service_discovery/dns_client_internal.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "util/log.h"
#include "util/thread_check.h"
#include "util/thread_id.h"

namespace vantrel {

namespace {

// Body of the discovery thread. The avahi-core server is set up before the poll loop starts, so
// work that was queued before the start first runs after initAvahiServer has returned.
void service_discovery_thread(ServiceDiscovery* discovery) {
    VTL_TRACE("start\n");
    discovery->initAvahiServer();
    avahi_simple_poll_loop(discovery->loop.poll());
    VTL_TRACE("end\n");
}

// Every query is deleted without answering; every request then gets what it
// holds (normally no services).
void abandonQueries(ServiceDiscovery* discovery) {
    // The walk goes over a copy, so a client that leaves discovery->clients while it is deleted
    // cannot invalidate the iterator.
    std::set<DnsClient*> clients = discovery->clients;
    for (DnsClient* client : clients) delete client;
    std::vector<UserClient*> userClients(discovery->userClients.begin(), discovery->userClients.end());
    // The set orders its clients by pointer value, which says nothing about age. Ids are handed
    // out in queue order, so sorting by them answers the oldest request first: ids 7, 3, 5 are
    // answered as 3, 5, 7.
    std::sort(userClients.begin(), userClients.end(),
              [](const UserClient* a, const UserClient* b) { return a->mResult.requestId < b->mResult.requestId; });
    // A callback may issue new requests. They only join discovery->requests and become UserClients
    // in a later onNewRequestsEvent, so this loop does not answer them.
    for (UserClient* userClient : userClients) userClient->cb();
}

}  // namespace

ServiceDiscovery::ServiceDiscovery()
    : newRequestsEvent(loop, [this] { onNewRequestsEvent(this); }),
      updateConfigEvent(loop, [this] { onUpdateConfigEvent(this); }) {}

// A zero delay makes the handler run from the loop and not inside the caller. The timer is
// captured by reference, so it must still exist when the loop reaches this work.
void ServiceDiscovery::queueEvent(LoopTimer& timer) {
    loop.runOnLoop([&timer] { timer.armIn(0); });
}

// The caller holds discovery->mutex, which guards both the id counter and the queue. Nothing here
// wakes the loop: the caller queues newRequestsEvent afterwards.
int queueRequestLocked(ServiceDiscovery* discovery, const ServiceDiscoveryDnsRequest& request,
                       const std::vector<std::string>& alternativeTypes) {
    ServiceDiscovery::Request queued;
    queued.request = request;
    queued.id = discovery->nextRequestId++;
    queued.alternativeTypes = alternativeTypes;
    discovery->requests.push_back(std::move(queued));
    return discovery->requests.back().id;
}

ServiceDiscovery* service_discovery_create(const nmos::NodeFacts* node) {
    VTL_TRACE("start\n");
    ServiceDiscovery* discovery = createWithLoop<ServiceDiscovery>("service discovery");
    if (discovery) discovery->node = node;
    VTL_TRACE("end\n");
    return discovery;
}

void service_discovery_set_defaults(ServiceDiscovery* discovery, int defaultFlags, int maxRetryInterval) {
    VTL_TRACE("start\n");
    if (discovery) {
        // The short monitor form reads both values under the same mutex, so it gets a matching
        // pair. Monitors that already exist keep the values they copied.
        std::lock_guard<std::mutex> lock(discovery->mutex);
        discovery->defaultFlags = defaultFlags;
        discovery->maxRetryInterval = maxRetryInterval;
    }
    VTL_TRACE("end\n");
}

bool service_discovery_start(ServiceDiscovery* discovery, const ServiceDiscoveryConfig& config) {
    VTL_TRACE("start\n");
    if (!discovery) return false;
    // Stored before the thread is started, so the loop finds the settings in place from its first
    // step.
    discovery->config = config;
    discovery->loop.start([discovery] { service_discovery_thread(discovery); });
    VTL_TRACE("end\n");
    return true;
}

void service_discovery_update_config(ServiceDiscovery* discovery, const ServiceDiscoveryConfig& config) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    handOverConfig(discovery, config);
    VTL_TRACE("end\n");
}

void service_discovery_add_config_listener(ServiceDiscovery* discovery, ConfigListener listener) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    addConfigListener(discovery, std::move(listener));
    VTL_TRACE("end\n");
}

// Returns -1 without a discovery object. The callback may run on the discovery thread before the
// caller has received the id; a caller that matches results by id has to allow for that, as the
// monitors do by storing it under the mutex.
int service_discovery_dns_request(ServiceDiscovery* discovery, const ServiceDiscoveryDnsRequest& request,
                                  const std::vector<std::string>& alternativeTypes) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    if (!discovery) return -1;
    int id;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        id = queueRequestLocked(discovery, request, alternativeTypes);
    }
    discovery->queueEvent(discovery->newRequestsEvent);
    VTL_TRACE("end\n");
    return id;
}

void service_discovery_stop(ServiceDiscovery* discovery) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    discovery->loop.quit();
    VTL_TRACE("end\n");
}

void service_discovery_wait(ServiceDiscovery* discovery) {
    VTL_TRACE("start\n");
    if (discovery) discovery->loop.join();
    VTL_TRACE("end\n");
}

void service_discovery_destroy(ServiceDiscovery* discovery) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    // Work still queued for the loop runs first, so that what it refers to
    // (monitors, time-outs) is still there and replaced monitors are freed.
    discovery->loop.shutDown([discovery] {
        // Monitors go first: their retry time-outs end with them, and a forced update finds no
        // type left to query.
        freeMonitors(discovery);
        VTL_INFO("Deleting %lu clients\n", static_cast<unsigned long>(discovery->clients.size()));
        std::set<DnsClient*> clients = discovery->clients;
        for (DnsClient* client : clients) delete client;
        VTL_INFO("Deleting %lu userClients\n", static_cast<unsigned long>(discovery->userClients.size()));
        std::set<UserClient*> userClients = discovery->userClients;
        // Deleted without cb(), unlike in abandonQueries, so no caller's code runs during the
        // teardown.
        for (UserClient* userClient : userClients) delete userClient;  // unanswered
        discovery->newRequestsEvent.free();
        discovery->updateConfigEvent.free();
        // Freed after the queries, because avahi_server_free also destroys the browsers and
        // resolvers still attached to the server.
        if (discovery->server) avahi_server_free(discovery->server);
        discovery->server = nullptr;
    });
    delete discovery;  // the hand-off's watch goes with it, then the poll
    VTL_TRACE("end\n");
}

void onNewRequestsEvent(ServiceDiscovery* discovery) {
    VTL_ASSERT_THREAD(discovery->onLoop(), "the discovery thread");
    VTL_TRACE("newRequestsEvent start\n");
    std::deque<ServiceDiscovery::Request> requests;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        // Takes the whole queue in one step, so an event that finds it empty does nothing. The
        // mutex is released before discoverNext, since a callback that issues a request locks it
        // again and std::mutex is not recursive.
        requests.swap(discovery->requests);
    }
    for (ServiceDiscovery::Request& request : requests) (new UserClient(discovery, std::move(request)))->discoverNext();
    VTL_TRACE("newRequestsEvent end\n");
}

// Runs on the loop like onNewRequestsEvent, so the two never overlap and abandonQueries can read
// the client sets without the mutex.
void onUpdateConfigEvent(ServiceDiscovery* discovery) {
    // Requests in flight end before the new settings apply.
    applyPendingConfig(discovery, [discovery] { abandonQueries(discovery); });
}

}  // namespace vantrel
