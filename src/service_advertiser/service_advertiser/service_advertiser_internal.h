// The advertiser object (module files and tests only).
//
// Threads: the advertiser thread runs the loop and owns everything marked
// "loop". Other threads bump the counters (atomics), change what `mutex`
// guards and hand every time-out operation to the loop through
// `loop.handoff`. No lock is held while a listener or an Avahi call runs.
#pragma once

#include <avahi-core/core.h>
#include <avahi-core/publish.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service_advertiser/service_advertiser/service_advertiser.h"
#include "service_discovery/service_discovery/loop_handoff_internal.h"

namespace vantrel {

struct ServiceAdvertiser {
    // Indexes of `versions`.
    enum Counter { VerSlf, VerDvc, VerSrc, VerFlw, VerSnd, VerRcv, CounterCount };

    ServiceAdvertiser();

    // Bumps the counter of the resource kind (modulo 256).
    void UpdateResourceVersion(nmos::Resource::Type type);
    // (Re)creates the avahi-core server from `config`, under a freshly built name.
    void initAvahiServer();
    // Publishes the service on `avahiServer` into the entry group (made when none exists).
    void createServices(AvahiServer* avahiServer);
    // Withdraws the published service: resets and frees the entry group.
    void dropGroup();

    PollLoop loop;
    LoopTimer updateConfigEvent;  // applies pendingConfig
    LoopTimer modifyEvent;        // re-publishes the service
    ServiceAdvertiserConfig config;  // loop (written by start before the thread runs)
    AvahiServer* server = nullptr;   // loop; owned
    AvahiSEntryGroup* group = nullptr;  // loop; freed with the server
    std::string name;                   // loop; host name of the server and instance name

    std::mutex mutex;
    ServiceAdvertiserConfig pendingConfig;        // guarded by mutex
    std::vector<ConfigListener> configListeners;  // guarded by mutex

    std::atomic<uint8_t> versions[CounterCount];
    std::atomic<bool> registered{false};  // publish without the counters
};

}  // namespace vantrel
