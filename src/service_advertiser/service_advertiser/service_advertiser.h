// DNS-SD advertisement of the node as one "_nmos-node._tcp" instance by
// multicast DNS, from an avahi-core server of its own on a thread of its own.
//
// The instance (and host) name is "nmos-node-" + the MAC text of the node's
// first control interface + "-" + the node's port. Its TXT record carries
// "api_proto", "api_ver", "api_auth" and six 8-bit version counters, one per
// resource kind; a counter change is published at most once per 100
// milliseconds of quiet. While the node is registered with a registry the
// counters are left out of the record.
//
// Order: create; start; update_txt, set_registered, update_config from any
// thread (also before start: they wait until the loop runs); stop (any
// thread); wait; destroy. Listeners run on the advertiser thread with no lock
// of the library held.
#pragma once

#include <cjson/cJSON.h>

#include <string>

#include "resource/resource.h"
#include "service_discovery/service_discovery/service_discovery.h"

namespace vantrel {

namespace nmos {
class NodeFacts;
}

// The settings of the "dns-sd" object as for discovery; only
// SERVICE_DISCOVERY_USE_IPV4, SERVICE_DISCOVERY_USE_IPV6 and mcastIfName (the
// one interface advertised on) have an effect here.
using ServiceAdvertiserConfig = ServiceDiscoveryConfig;

struct ServiceAdvertiser;  // opaque

// The object, its loop and the initial counters; no network activity. `node`
// (not owned, outlives the object; null: none) is the node advertised: its
// first interface, port and security are read whenever the service is
// (re)built. Null (after an error line) only when the system has no
// descriptor to spare.
ServiceAdvertiser* service_advertiser_create(const nmos::NodeFacts* node = nullptr);
ServiceAdvertiserConfig service_advertiser_config_from_json(const cJSON* dnsSd);
// Copies the settings and starts the advertiser thread; call once.
bool service_advertiser_start(ServiceAdvertiser* advertiser, const ServiceAdvertiserConfig& config);
// New settings, applied on the advertiser thread: when they differ, the server
// is rebuilt (and the service published anew) and the listeners are called.
void service_advertiser_update_config(ServiceAdvertiser* advertiser, const ServiceAdvertiserConfig& config);
void service_advertiser_add_config_listener(ServiceAdvertiser* advertiser, ConfigListener listener);
// Bumps the counter of the resource kind (any other value changes none) and
// re-publishes 100 milliseconds after the last such call.
void service_advertiser_update_txt(ServiceAdvertiser* advertiser, nmos::Resource::Type type);
// The node is (or is no longer) registered with a registry: the record is
// published again at once, without the "ver_" counters while registered and
// with their current values otherwise.
void service_advertiser_set_registered(ServiceAdvertiser* advertiser, bool registered);
// The instance and host name `node` is advertised by (before any collision):
// "nmos-node-" + the MAC text of its first control interface (none without
// one) + "-" + its port. Null gives the name of a node without interfaces on
// port 0.
std::string service_advertiser_name(const nmos::NodeFacts* node);
// Makes the loop quit; any thread.
void service_advertiser_stop(ServiceAdvertiser* advertiser);
// Joins the thread when it was started.
void service_advertiser_wait(ServiceAdvertiser* advertiser);
// Stops and joins what still runs, then frees everything. Null is ignored.
void service_advertiser_destroy(ServiceAdvertiser* advertiser);

}  // namespace vantrel
