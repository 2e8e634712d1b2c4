// The advertiser: its thread and loop, the public operations and the loop
// handlers. The avahi-core server and the published service are in
// service_advertiser_server.cpp.
#include <sys/time.h>

#include <cstdlib>

#include "service_advertiser/service_advertiser/service_advertiser_internal.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "util/log.h"
#include "util/thread_check.h"

namespace vantrel {

namespace {

// Quiet time after a resource change before the record is published again, so a burst of changes
// costs one update.
constexpr int64_t kDebounceMs = 100;

// Body of the advertiser thread. The server is made before the poll loop is entered, and the call
// blocks there until the loop is quit or fails.
void service_advertiser_thread(ServiceAdvertiser* advertiser) {
    VTL_TRACE("start\n");
    advertiser->initAvahiServer();
    avahi_simple_poll_loop(advertiser->loop.poll());
    // After a failure ended the loop the node goes on changing resources:
    // their re-publications are dropped from now on, not kept until destroy.
    advertiser->loop.handoff.close();
    VTL_TRACE("end\n");
}

void onUpdateConfigEvent(ServiceAdvertiser* advertiser) {
    applyPendingConfig(advertiser, [] {});
}

// Timer handler of modifyEvent. republish() needs a running server, hence the two checks before
// it; being skipped loses nothing, because the counters and the registered flag stay in the
// object.
void onModifyEvent(ServiceAdvertiser* advertiser) {
    VTL_ASSERT_THREAD(advertiser->loop.onLoop(), "the advertiser thread");
    VTL_TRACE("modifyEvent start\n");
    if (!advertiser->server) {
        VTL_ERROR("server is not ready\n");
    } else if (avahi_server_get_state(advertiser->server) == AVAHI_SERVER_RUNNING) {
        advertiser->republish();
    }
    // In any other state the counters go out when the server next reaches RUNNING.
    VTL_TRACE("modifyEvent end\n");
}

// Has the re-publication run `delay` milliseconds from when the loop takes this up.
void armModifyEvent(ServiceAdvertiser* advertiser, int64_t delay) {
    // The timer belongs to the loop, so other threads hand the arming over instead of touching it
    // themselves.
    advertiser->loop.runOnLoop([advertiser, delay] { advertiser->modifyEvent.armIn(delay); });
}

}  // namespace

// Both timers are built on loop and capture this: loop has to be declared before them, and the
// object must stay at its address.
ServiceAdvertiser::ServiceAdvertiser()
    : updateConfigEvent(loop, [this] { onUpdateConfigEvent(this); }),
      modifyEvent(loop, [this] { onModifyEvent(this); }) {
    timeval now;
    gettimeofday(&now, nullptr);
    // The clock's four bytes seed four counters, lowest first: 0x65A1B2C3 gives VerSlf 0xC3,
    // VerDvc 0xB2, VerSrc 0xA1 and VerFlw 0x65. The casts keep the low 8 bits.
    const uint32_t seconds = static_cast<uint32_t>(now.tv_sec);
    versions[VerSlf] = static_cast<uint8_t>(seconds);
    versions[VerDvc] = static_cast<uint8_t>(seconds >> 8);
    versions[VerSrc] = static_cast<uint8_t>(seconds >> 16);
    versions[VerFlw] = static_cast<uint8_t>(seconds >> 24);
    // The remainder lies between 0 and 254, so it fits the 8-bit counter.
    versions[VerSnd] = static_cast<uint8_t>(std::rand() % 255);
    versions[VerRcv] = static_cast<uint8_t>(std::rand() % 255);
}

// Callable from any thread, as each increment is atomic; 255 wraps to 0. There is no default case,
// so a value outside the enumeration falls through without a change.
void ServiceAdvertiser::UpdateResourceVersion(nmos::Resource::Type type) {
    switch (type) {
        case nmos::Resource::Type::Node:
            ++versions[VerSlf];
            return;
        case nmos::Resource::Type::Device:
            ++versions[VerDvc];
            return;
        case nmos::Resource::Type::Source:
            ++versions[VerSrc];
            return;
        case nmos::Resource::Type::Flow:
            ++versions[VerFlw];
            return;
        case nmos::Resource::Type::Sender:
            ++versions[VerSnd];
            return;
        case nmos::Resource::Type::Receiver:
            ++versions[VerRcv];
            return;
    }
}

ServiceAdvertiser* service_advertiser_create(const nmos::NodeFacts* node) {
    VTL_TRACE("start\n");
    ServiceAdvertiser* advertiser = createWithLoop<ServiceAdvertiser>("service advertiser");
    // Set before the thread exists, so the loop can read the pointer without a lock.
    if (advertiser) advertiser->node = node;
    VTL_TRACE("end\n");
    return advertiser;
}

ServiceAdvertiserConfig service_advertiser_config_from_json(const cJSON* dnsSd) {
    return dnsSdConfigFromJson(dnsSd, "service_advertiser_config_from_json");
}

bool service_advertiser_start(ServiceAdvertiser* advertiser, const ServiceAdvertiserConfig& config) {
    VTL_TRACE("start\n");
    if (!advertiser) return false;
    // Must precede loop.start: from then on config is the loop's alone, and later settings go
    // through handOverConfig.
    advertiser->config = config;
    advertiser->loop.start([advertiser] { service_advertiser_thread(advertiser); });
    VTL_TRACE("end\n");
    return true;
}

void service_advertiser_update_config(ServiceAdvertiser* advertiser, const ServiceAdvertiserConfig& config) {
    VTL_TRACE("start\n");
    if (!advertiser) return;
    handOverConfig(advertiser, config);
    VTL_TRACE("end\n");
}

void service_advertiser_add_config_listener(ServiceAdvertiser* advertiser, ConfigListener listener) {
    VTL_TRACE("start\n");
    if (!advertiser) return;
    addConfigListener(advertiser, std::move(listener));
    VTL_TRACE("end\n");
}

void service_advertiser_update_txt(ServiceAdvertiser* advertiser, nmos::Resource::Type type) {
    VTL_TRACE("start\n");
    if (!advertiser) return;
    // The counter is raised before the timer is armed, so the re-publication that follows sees the
    // new value. Calls at 0 and 60 ms lead to one publication at about 160 ms.
    advertiser->UpdateResourceVersion(type);
    armModifyEvent(advertiser, kDebounceMs);
    VTL_TRACE("end\n");
}

void service_advertiser_set_registered(ServiceAdvertiser* advertiser, bool registered) {
    VTL_TRACE("start\n");
    if (!advertiser) return;
    // exchange returns the former value, so repeating the same state arms nothing, and of two
    // threads setting the same new state only one does.
    if (advertiser->registered.exchange(registered) != registered) armModifyEvent(advertiser, 0);
    VTL_TRACE("end\n");
}

void service_advertiser_stop(ServiceAdvertiser* advertiser) {
    VTL_TRACE("start\n");
    // Only asks the loop to end; service_advertiser_wait does the joining.
    if (advertiser) advertiser->loop.quit();
    VTL_TRACE("end\n");
}

void service_advertiser_wait(ServiceAdvertiser* advertiser) {
    VTL_TRACE("start\n");
    if (advertiser) advertiser->loop.join();
    VTL_TRACE("end\n");
}

void service_advertiser_destroy(ServiceAdvertiser* advertiser) {
    VTL_TRACE("start\n");
    if (!advertiser) return;
    // The timers and the server hang on the loop's poll, so they are released here while it still
    // exists.
    advertiser->loop.shutDown([advertiser] {
        advertiser->modifyEvent.free();
        advertiser->updateConfigEvent.free();
        if (advertiser->server) avahi_server_free(advertiser->server);  // the entry group goes with it
        // The group was freed along with the server; clearing both pointers leaves none dangling
        // for the destructor.
        advertiser->server = nullptr;
        advertiser->group = nullptr;
    });
    delete advertiser;  // the hand-off's watch goes with it, then the poll
    VTL_TRACE("end\n");
}

}  // namespace vantrel
