// DNS-SD discovery of registries and peer nodes.
//
// One discovery object per node, with a thread of its own running an Avahi
// simple-poll loop and an embedded avahi-core server for unicast (wide-area)
// DNS-SD; the multicast querier runs on the same loop. Requests are answered
// exactly once, asynchronously, on the discovery thread; monitors keep a service
// type watched with retry and back-off.
//
// Order: create; set_defaults; start; requests and monitors from any thread
// (also before start: they wait until the loop runs); stop (any thread); wait;
// destroy (after every other user has let go). Every callback and listener runs
// on the discovery thread with no lock of the library held, so it may issue new
// requests or monitor operations; it must not call wait or destroy.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

namespace vantrel {

namespace nmos {
class NodeFacts;
}

// One discovered service instance, or one candidate of it for one API version.
struct ServiceInfo {
    std::string address;      // numeric IP address; an IPv6 address in square brackets
    std::string name;         // host name of the service
    int32_t port = -1;        // -1 until known
    int32_t pri = -1;         // TXT "pri"; -1 = none or rejected
    std::string apiVersion;   // the one API version this candidate stands for
    bool secure = false;      // to be reached over TLS
    bool changed = false;     // change mark set by the monitors
    std::string apiSelector;  // TXT "api_selector"
    int32_t ver_slf = -1;     // TXT version counters of a node service; -1 when absent
    int32_t ver_src = -1;
    int32_t ver_flw = -1;
    int32_t ver_dvc = -1;
    int32_t ver_snd = -1;
    int32_t ver_rcv = -1;
    std::vector<std::string> apiVersions;  // TXT "api_ver" split at ","
    std::string apiProto;                  // TXT "api_proto" as received (multicast path)

    // Address, name, port, pri, secure, apiSelector and the six counters;
    // apiVersion, changed, apiVersions and apiProto are not compared.
    bool operator==(const ServiceInfo& other) const;
    // The name when secure, otherwise the address, then ":" and the port.
    std::string urlHost() const;
};

// ServiceDiscoveryConfig::flags
enum {
    SERVICE_DISCOVERY_USE_IPV4 = 1,  // the avahi-core server uses IPv4
    SERVICE_DISCOVERY_USE_IPV6 = 2,  // the avahi-core server uses IPv6
    SERVICE_DISCOVERY_ENABLE_UNICAST = 4,
    SERVICE_DISCOVERY_ENABLE_MULTICAST = 8,
};

// ServiceDiscoveryDnsRequest::flags
enum {
    DNS_REQUEST_SECURE = 2,  // TXT "api_proto" must be "https" or absent; services are marked secure
    DNS_REQUEST_IPV4 = 4,    // IPv4 services are always accepted
    DNS_REQUEST_IPV6 = 8,    // also accept services that resolve to IPv6 addresses
};

struct ServiceDiscoveryConfig {
    int flags = 0;
    std::vector<std::string> dnsIps;  // unicast DNS servers; the first 4 are used
    std::string mcastIfName;          // interface of the multicast querier and the unicast browser
    std::string domainName;           // unicast browse domain; empty disables unicast queries
};

struct ServiceDiscoveryDnsResult {
    std::vector<ServiceInfo> services;  // sorted candidates, possibly empty
    int requestId = -1;                 // the id service_discovery_dns_request returned
    bool fromListener = false;          // gathered in the multicast querier's listening window
};

using ServiceDiscoveryDnsCallback = std::function<void(const ServiceDiscoveryDnsResult&)>;

struct ServiceDiscoveryDnsRequest {
    std::string serviceType;  // without domain, such as "_nmos-register._tcp"
    int flags = 0;
    ServiceDiscoveryDnsCallback callback;  // called exactly once, on the discovery thread
};

// Receives the accepted services of a monitor (on the discovery thread, never an empty list).
using MonitorCallback = std::function<void(const std::vector<ServiceInfo>&)>;
// Called on the discovery thread after a changed configuration has been applied.
using ConfigListener = std::function<void()>;

struct ServiceDiscovery;  // opaque

// The object, its simple poll and its loop time-outs; no network activity.
// `node` (not owned, outlives the object; null: none) names the node's
// primary and redundant interfaces to the multicast querier. Null (after an
// error line) only when the system has no descriptor to spare.
ServiceDiscovery* service_discovery_create(const nmos::NodeFacts* node = nullptr);
// Settings from the "dns-sd" configuration object (may be null); "auto" values
// are taken from the resolver configuration.
ServiceDiscoveryConfig service_discovery_config_from_json(const cJSON* dnsSd);
// Defaults of the short monitor form.
void service_discovery_set_defaults(ServiceDiscovery* discovery, int defaultFlags, int maxRetryInterval);
// Copies the settings and starts the discovery thread; call once.
bool service_discovery_start(ServiceDiscovery* discovery, const ServiceDiscoveryConfig& config);
// New settings, applied on the discovery thread: when they differ, every request
// in flight is answered with no services and the avahi-core server is rebuilt.
void service_discovery_update_config(ServiceDiscovery* discovery, const ServiceDiscoveryConfig& config);
void service_discovery_add_config_listener(ServiceDiscovery* discovery, ConfigListener listener);
// Queues one request (the main type, then the alternative types) and returns its
// id (counting from 0).
int service_discovery_dns_request(ServiceDiscovery* discovery, const ServiceDiscoveryDnsRequest& request,
                                  const std::vector<std::string>& alternativeTypes);
// Makes the loop quit; any thread. Requests still in flight stay unanswered.
void service_discovery_stop(ServiceDiscovery* discovery);
// Joins the discovery thread when it was started.
void service_discovery_wait(ServiceDiscovery* discovery);
// Stops and joins what still runs, then frees everything without calling any
// request callback. Null is ignored.
void service_discovery_destroy(ServiceDiscovery* discovery);

// Monitors one service type: queries at once, delivers the services of the
// accepted versions (all when the set is empty), and while nothing is accepted
// queries again after 2, 4, 8 ... seconds (doubling up to maxRetryInterval; with
// 0 or less, every second). With periodic set it also queries again after every
// delivery. A static entry (the "reg" object: "ip", "host", "port", "version",
// "secure") with a positive "port" is delivered in place of whatever is found; it
// is copied. A second monitor of a type replaces the first.
void service_discovery_monitor_service(ServiceDiscovery* discovery, const std::string& type, int flags,
                                       const std::set<std::string>& acceptedVersions,
                                       const std::vector<std::string>& alternativeTypes, const cJSON* staticEntry,
                                       MonitorCallback callback, int maxRetryInterval, bool periodic);
// The same with the flags and maximum retry interval of service_discovery_set_defaults.
void service_discovery_monitor_service(ServiceDiscovery* discovery, const std::string& type,
                                       const std::set<std::string>& acceptedVersions,
                                       const std::vector<std::string>& alternativeTypes, const cJSON* staticEntry,
                                       MonitorCallback callback, bool periodic);
// A new query of a monitored type now (an unmonitored type is ignored).
void service_discovery_monitor_service_force_update(ServiceDiscovery* discovery, const std::string& type);
void service_discovery_monitor_service_force_update_all_services(ServiceDiscovery* discovery);
// The caller's verdict on what it was given: true resets the retry interval to
// 1 second; false backs off (the interval grows, then the next query is
// scheduled that far ahead).
void service_discovery_monitor_service_set_valid(ServiceDiscovery* discovery, const std::string& type, bool valid);

}  // namespace vantrel

// The number of matching service types the multicast querier found and has
// still to query. Written on the discovery thread: read it atomically
// (__atomic_load_n(&numServicesDiscovered, __ATOMIC_RELAXED)).
extern int numServicesDiscovered;
