// The discovery object and its requests, queries and monitors (module files and
// tests only).
//
// Threads: the thread map in vantrel/nmos/node.h. Members marked "loop" are the
// discovery thread's alone; other threads change only what `mutex` guards and
// hand the rest to the loop (loop.runOnLoop). After the thread has ended,
// service_discovery_destroy takes the loop's part over.
#pragma once

#include <avahi-core/core.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service_discovery/avahi/alias_loop_guard_internal.h"
#include "service_discovery/avahi/filtered_poll_internal.h"
#include "service_discovery/avahi/avahi_loop_internal.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "util/log.h"
#include "util/thread_check.h"

namespace vantrel {

class DnsClient;
class UserClient;

struct ServiceDiscovery {
    // A queued request: a copy of the caller's request, its id and its
    // alternative service types.
    struct Request {
        ServiceDiscoveryDnsRequest request;
        int id = -1;
        std::vector<std::string> alternativeTypes;
    };

    // One monitored service type. Made on any thread; freed only on the loop
    // (a replaced monitor is handed to the loop to be freed), so the loop may
    // use a monitor it found under the mutex after unlocking.
    struct MonitoringServiceState {
        MonitoringServiceState(ServiceDiscovery* owner, const std::string& type);
        ~MonitoringServiceState();  // loop

        // Back-off: the interval grows (up to the maximum), then the next query
        // is scheduled that far ahead. Any thread.
        void retry();
        // The same with owner->mutex held: off the loop the arming is queued
        // (-1 is returned); on the loop the delay in milliseconds is returned,
        // for the caller to arm retryTimer once the mutex is released.
        int64_t backOffLocked();

        ServiceDiscovery* const owner;
        const std::string type;
        int flags = 0;
        std::set<std::string> acceptedVersions;  // empty: every version
        std::vector<std::string> alternativeTypes;
        cJSON* staticEntry = nullptr;  // owned deep copy, or null
        MonitorCallback callback;
        int retryInterval = 1;     // seconds; guarded by owner->mutex
        int maxRetryInterval = 0;  // seconds; 0 or less: the interval never grows
        int requestId = -1;        // the latest request; guarded by owner->mutex
        LoopTimer retryTimer;      // loop
        bool periodic = false;
        std::map<std::string, ServiceInfo> knownServices;  // loop; "_nmos-node._tcp" only
    };

    ServiceDiscovery();

    // The calling thread runs this object's loop (or has taken it over).
    bool onLoop() const { return loop.onLoop(); }
    // Arms `timer` to fire at once: directly on the loop, otherwise through the
    // hand-off. The timer must live until the hand-off has run.
    void queueEvent(LoopTimer& timer);
    // (Re)creates the avahi-core server from `config`.
    void initAvahiServer();
    // Has avahi-core free soon the browsers and resolvers freed so far.
    void sweepAbandonedLookups();

    const nmos::NodeFacts* node = nullptr;  // not owned; set at creation, null: none
    PollLoop loop;
    LoopTimer newRequestsEvent;                // onNewRequestsEvent
    LoopTimer updateConfigEvent;               // onUpdateConfigEvent
    ServiceDiscoveryConfig config;             // loop (written by start before the thread runs)
    std::unique_ptr<FilteredPoll> serverPoll;  // loop; the server's, made with it, outlives it
    AliasLoopGuard aliasGuard;                 // loop; what the server may cache of aliases
    AvahiServer* server = nullptr;             // loop; owned
    int serverError = 0;                       // loop; why the last server could not be made

    std::mutex mutex;
    ServiceDiscoveryConfig pendingConfig;                                              // guarded by mutex
    std::deque<Request> requests;                                                      // guarded by mutex
    int nextRequestId = 0;                                                             // guarded by mutex
    std::vector<ConfigListener> configListeners;                                       // guarded by mutex
    int defaultFlags = 0;                                                              // guarded by mutex
    int maxRetryInterval = -1;                                                         // guarded by mutex
    std::map<std::string, std::unique_ptr<MonitoringServiceState>> monitoredServices;  // guarded by mutex

    std::set<DnsClient*> clients;       // loop; owned
    std::set<UserClient*> userClients;  // loop; owned
};

// The settings of the "dns-sd" object (may be null); `caller` names the public
// function in the messages.
ServiceDiscoveryConfig dnsSdConfigFromJson(const cJSON* dnsSd, const char* caller);
// Flags, dnsIps (element by element), mcastIfName and domainName are equal.
bool sameSettings(const ServiceDiscoveryConfig& a, const ServiceDiscoveryConfig& b);

// What discovery and the advertiser (`Owner`) do alike.
// A new object; null (logged with `what`) when its loop cannot be had.
template <typename Owner>
Owner* createWithLoop(const char* what) {
    Owner* owner = new Owner;
    if (!owner->loop.valid()) {
        VTL_ERROR("Error creating %s loop\n", what);
        delete owner;  // nothing of it is on the poll yet
        owner = nullptr;
    }
    return owner;
}

// Any thread: keeps `config` as the pending settings and has the loop apply them.
template <typename Owner>
void handOverConfig(Owner* owner, const ServiceDiscoveryConfig& config) {
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        owner->pendingConfig = config;
    }
    owner->loop.runOnLoop([owner] { owner->updateConfigEvent.armIn(0); });
}

// Any thread.
template <typename Owner>
void addConfigListener(Owner* owner, ConfigListener listener) {
    std::lock_guard<std::mutex> lock(owner->mutex);
    owner->configListeners.push_back(std::move(listener));
}

// On the loop of `owner` (discovery or the advertiser): takes the settings last
// handed over and, when they differ from those in force, calls `beforeApply`,
// applies them, rebuilds the avahi-core server and tells the listeners.
template <typename Owner, typename BeforeApply>
void applyPendingConfig(Owner* owner, BeforeApply beforeApply) {
    VTL_ASSERT_THREAD(owner->loop.onLoop(), "its loop's thread");
    VTL_TRACE_AS("onUpdateConfigEvent", "updateConfigEvent start\n");
    ServiceDiscoveryConfig config;
    std::vector<ConfigListener> listeners;
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        config = owner->pendingConfig;
        listeners = owner->configListeners;
    }
    if (!sameSettings(config, owner->config)) {
        VTL_TRACE_AS("onUpdateConfigEvent", "updateConfigEvent configuration changed\n");
        beforeApply();
        owner->config = config;
        owner->initAvahiServer();
        for (ConfigListener& listener : listeners) listener();
    }
    VTL_TRACE_AS("onUpdateConfigEvent", "updateConfigEvent end\n");
}

// Queues a request with `mutex` held and returns its id; the caller then has
// newRequestsEvent run (queueEvent) after unlocking.
int queueRequestLocked(ServiceDiscovery* discovery, const ServiceDiscoveryDnsRequest& request,
                       const std::vector<std::string>& alternativeTypes);

// Loop handlers.
void onNewRequestsEvent(ServiceDiscovery* discovery);
void onUpdateConfigEvent(ServiceDiscovery* discovery);
void onMonitorResult(ServiceDiscovery* discovery, const std::string& type, const ServiceDiscoveryDnsResult& result);
// A monitor's query ended with `result` (loop): delivers what it accepts (the
// static entry in place of the result's services, when it has one), or backs
// off when nothing is accepted.
void deliverServices(ServiceDiscovery* discovery, ServiceDiscovery::MonitoringServiceState& state,
                     const ServiceDiscoveryDnsResult& result);

// Frees every monitor; only once the loop has ended.
void freeMonitors(ServiceDiscovery* discovery);

}  // namespace vantrel
