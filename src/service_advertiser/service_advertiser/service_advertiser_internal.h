// The advertiser object (module files and tests only).
//
// Threads: the thread map in vantrel/nmos/node.h. Members marked "loop" are the
// advertiser thread's alone; other threads bump the counters (atomics), change
// what `mutex` guards and hand the rest to the loop (loop.runOnLoop).
#pragma once

#include <avahi-core/core.h>
#include <avahi-core/publish.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_advertiser/service_advertiser/announcement_throttle_internal.h"
#include "service_advertiser/service_advertiser/service_advertiser.h"
#include "service_discovery/avahi/filtered_poll_internal.h"
#include "service_discovery/avahi/avahi_loop_internal.h"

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
    // Publishes the current TXT record: in place (no goodbye, no new probe)
    // when the service is published, at the throttle's pace and only when it
    // changed; otherwise the service anew. The server is running.
    void republish();
    // The service is published and its TXT record may be updated in place.
    bool publishedInPlace() const;
    // Withdraws the published service: resets and frees the entry group.
    void dropGroup();

    const nmos::NodeFacts* node = nullptr;  // not owned; set at creation, null: none
    PollLoop loop;
    LoopTimer updateConfigEvent;                        // applies pendingConfig
    LoopTimer modifyEvent;                              // re-publishes the service
    ServiceAdvertiserConfig config;                     // loop (written by start before the thread runs)
    std::unique_ptr<FilteredPoll> serverPoll;           // loop; the server's, made with it, outlives it
    AvahiServer* server = nullptr;                      // loop; owned
    AvahiSEntryGroup* group = nullptr;                  // loop; freed with the server
    std::string name;                                   // loop; host name of the server and instance name
    std::string publishedTxt;                           // loop; the group's TXT record as text, empty when none
    AvahiIfIndex publishedInterface = AVAHI_IF_UNSPEC;  // loop; the service's interface
    AnnouncementThrottle throttle;                      // loop; the pace of TXT updates

    std::mutex mutex;
    ServiceAdvertiserConfig pendingConfig;        // guarded by mutex
    std::vector<ConfigListener> configListeners;  // guarded by mutex

    std::atomic<uint8_t> versions[CounterCount];
    std::atomic<bool> registered{false};  // publish without the counters
};

}  // namespace vantrel
