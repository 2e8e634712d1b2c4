// The multicast query of one service type on ServiceDiscoveryConfig::mcastIfName,
// with the library's own mDNS code on the discovery loop: the DNS-SD
// meta-query, then one PTR query per advertised type that matches, each in a
// window of 500 milliseconds; when no type matches, one more window listening
// on port 5353 itself.
#pragma once

#include <avahi-common/watch.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "service_discovery/mdns/mdns.h"
#include "service_discovery/service_discovery/mdns_instances_internal.h"
#include "service_discovery/service_discovery/dns_client_internal.h"

namespace vantrel {

class MdnsClient : public DnsClient {
public:
    MdnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request);
    bool discover() override;           // on ServiceDiscoveryConfig::mcastIfName
    bool discoverRedundant() override;  // on the node's redundant control interface
    bool heardInListeningWindow() const override { return listening; }
    ~MdnsClient() override;  // frees the watch and the window, closes the socket

    // Sends the next PTR query, or opens the listening window on port 5353.
    void readQueryReplies();
    // Ends the query: the instances heard become its results, and the done event runs at once.
    void done();
    // The record callback; always 0, so every record of a message is seen.
    int mdnsCallback(const sockaddr* from, socklen_t fromLength, mdns_entry_type entry, uint16_t rtype, uint16_t rclass,
                     uint32_t ttl, const void* message, size_t size, size_t nameOffset, size_t dataOffset,
                     size_t dataLength, bool meta);

    AvahiWatch* socketWatch = nullptr;    // owned
    LoopTimer windowTimer;                // onQueryWindowEnd
    std::set<std::string> matchingTypes;  // advertised types still to query
    std::mutex mutex;                     // held while a record is handled
    int socket = -1;
    std::string interfaceName;
    bool listening = false;   // the socket listens on port 5353 (the fallback window)
    int phase = 0;            // -1: waiting to send the meta-query; 0: meta-query window; 1: query windows
    MdnsInstances instances;  // what the replies said so far

private:
    bool discoverOn(const std::string& name);
    bool sendMetaQuery();
    bool watchSocket();
    void freeWatch();
    void onSocketReadable(AvahiWatchEvent event);
    void onQueryWindowEnd();
    static void socketCallback(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self) noexcept;
};

// "host:port" (the host alone for port 0); the IPv6 form "[host]:port". An
// address that cannot be printed gives an empty text.
std::string format_ipv4_endpoint(const sockaddr_in& address);
std::string format_ipv6_endpoint(const sockaddr_in6& address);

}  // namespace vantrel
