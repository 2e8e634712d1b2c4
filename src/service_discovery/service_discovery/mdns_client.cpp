// The multicast query: the meta-query window, one window per matching PTR
// query, or the listening window on port 5353; every record heard becomes part
// of a candidate.
#include "service_discovery/service_discovery/mdns_client_internal.h"

#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "node_facts/node_facts.h"
#include "util/log.h"

int numServicesDiscovered = 0;

namespace vantrel {

namespace {

constexpr int64_t kWindowMs = 500;
constexpr size_t kBufferSize = 4096;
constexpr size_t kNameCapacity = 256;
constexpr size_t kTxtEntries = 128;

void setServicesDiscovered(size_t count) {
    __atomic_store_n(&numServicesDiscovered, static_cast<int>(count), __ATOMIC_RELAXED);
}

bool interfaceUpAndRunning(const std::string& name) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool read = ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    close(probe);
    return read && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

std::string formatEndpoint(const sockaddr* address, socklen_t length, uint16_t port, bool brackets) {
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    const std::string shown = brackets ? "[" + std::string(host) + "]" : host;
    return port == 0 ? shown : shown + ":" + service;
}

std::string sourceText(const sockaddr* from, socklen_t fromLength) {
    if (from->sa_family == AF_INET6 && fromLength >= sizeof(sockaddr_in6))
        return format_ipv6_endpoint(*reinterpret_cast<const sockaddr_in6*>(from));
    if (from->sa_family == AF_INET && fromLength >= sizeof(sockaddr_in))
        return format_ipv4_endpoint(*reinterpret_cast<const sockaddr_in*>(from));
    return "";
}

const char* sectionName(mdns_entry_type entry) {
    switch (entry) {
        case MDNS_ENTRYTYPE_ANSWER:
            return "answer";
        case MDNS_ENTRYTYPE_AUTHORITY:
            return "authority";
        case MDNS_ENTRYTYPE_ADDITIONAL:
            return "additional";
    }
    return "";
}

std::string text(const mdns_string_t& string) { return std::string(string.str, string.length); }

// The meta-query is the same message every time, and responders drop a
// message identical to the one they had less than a second before (python's
// zeroconf does): two queries running at once, as the registry and the node
// monitors' often are, would leave one of them unanswered. Meta-queries are
// therefore sent at least kMetaQuerySpacingMs apart. Discovery thread only.
constexpr std::chrono::milliseconds kMetaQuerySpacing{1100};
std::chrono::steady_clock::time_point gNextMetaQuerySlot;

// Takes the next free time for a meta-query; the milliseconds until it (0: now).
int64_t reserveMetaQuerySlot() {
    const auto now = std::chrono::steady_clock::now();
    const auto slot = std::max(now, gNextMetaQuerySlot);
    gNextMetaQuerySlot = slot + kMetaQuerySpacing;
    return std::chrono::duration_cast<std::chrono::milliseconds>(slot - now).count();
}

}  // namespace

std::string format_ipv4_endpoint(const sockaddr_in& address) {
    return formatEndpoint(reinterpret_cast<const sockaddr*>(&address), sizeof address, ntohs(address.sin_port), false);
}

std::string format_ipv6_endpoint(const sockaddr_in6& address) {
    return formatEndpoint(reinterpret_cast<const sockaddr*>(&address), sizeof address, ntohs(address.sin6_port), true);
}

MdnsClient::MdnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request)
    : DnsClient(owner, request),
      windowTimer(owner->loop, [this] { onQueryWindowEnd(); }),
      instances(request.serviceType) {}

MdnsClient::~MdnsClient() {
    freeWatch();
    mdns_socket_close(socket);
}

bool MdnsClient::discover() { return discoverOn(owner->config.mcastIfName); }

bool MdnsClient::discoverRedundant() { return discoverOn(owner->node ? owner->node->redundantInterface() : ""); }

bool MdnsClient::discoverOn(const std::string& name) {
    setServicesDiscovered(0);
    if (name.empty()) {
        VTL_ERROR("mcast interface name not set\n");
        return false;
    }
    if (interfaceUpAndRunning(name)) {
        VTL_INFO("Found valid interface for mDNS discovery: %s\n", name.c_str());
        socket = mdns_socket_open_ipv4(name.c_str(), -1);
        interfaceName = name;
    }
    if (socket < 0) {
        VTL_ERROR("Failed to send DNS-DS discovery socket not valid\n");
        return false;
    }
    const int64_t wait = reserveMetaQuerySlot();
    if (wait > 0) {
        VTL_TRACE("DNS-SD discovery deferred %d ms\n", static_cast<int>(wait));
        phase = -1;
        windowTimer.armIn(wait);
        return true;
    }
    return sendMetaQuery();
}

bool MdnsClient::sendMetaQuery() {
    VTL_TRACE("Sending DNS-SD discovery\n");
    if (mdns_discovery_send(socket) != 0) {
        VTL_ERROR("Failed to send DNS-DS discovery: %s\n", std::strerror(errno));
        return false;
    }
    // A late send (a busy loop) pushes the next one back too.
    gNextMetaQuerySlot = std::max(gNextMetaQuerySlot, std::chrono::steady_clock::now() + kMetaQuerySpacing);
    VTL_TRACE("Reading DNS-SD discovery replies\n");
    if (!watchSocket()) return false;
    windowTimer.armIn(kWindowMs);
    return true;
}

bool MdnsClient::watchSocket() {
    freeWatch();
    socketWatch = owner->loop.api->watch_new(
        owner->loop.api, socket, static_cast<AvahiWatchEvent>(AVAHI_WATCH_IN | AVAHI_WATCH_ERR), socketCallback, this);
    if (!socketWatch) VTL_ERROR("%s: Fail to watch the mDNS socket\n", "watchSocket");
    return socketWatch != nullptr;
}

void MdnsClient::freeWatch() {
    if (socketWatch) owner->loop.api->watch_free(socketWatch);
    socketWatch = nullptr;
}

void MdnsClient::done() {
    // Nothing more is read: a socket in error would otherwise wake the loop again and again.
    freeWatch();
    windowTimer.disarm();
    results = instances.candidates();
    doneEvent.armIn(0);
}

void MdnsClient::socketCallback(AvahiWatch*, int, AvahiWatchEvent event, void* self) noexcept {
    try {
        static_cast<MdnsClient*>(self)->onSocketReadable(event);
    } catch (const std::exception& error) {
        VTL_ERROR("mDNS socket handler failed: %s\n", error.what());
    } catch (...) {
        VTL_ERROR("mDNS socket handler failed\n");
    }
}

void MdnsClient::onSocketReadable(AvahiWatchEvent event) {
    if (event != AVAHI_WATCH_IN) {
        VTL_ERROR("%s socket error\n", "operator()");
        done();
        return;
    }
    char buffer[kBufferSize];
    const MdnsRecordCallback callback = [this](const sockaddr* from, socklen_t fromLength, mdns_entry_type entry,
                                               uint16_t rtype, uint16_t rclass, uint32_t ttl, const void* message,
                                               size_t size, size_t nameOffset, size_t dataOffset, size_t dataLength,
                                               bool meta) {
        return mdnsCallback(from, fromLength, entry, rtype, rclass, ttl, message, size, nameOffset, dataOffset,
                            dataLength, meta);
    };
    if (phase == 0)
        mdns_discovery_recv(socket, buffer, sizeof buffer, callback);
    else
        mdns_query_recv(socket, buffer, sizeof buffer, listening, callback);
}

void MdnsClient::onQueryWindowEnd() {
    VTL_TRACE("start\n");
    if (phase == -1) {
        phase = 0;
        if (!sendMetaQuery()) done();
        VTL_TRACE("end\n");
        return;
    }
    if (phase == 0 || !matchingTypes.empty()) {
        phase = 1;
        setServicesDiscovered(matchingTypes.size());
        VTL_TRACE("Number of services initially discovered with primary interface %s: %d\n",
                  owner->node ? owner->node->primaryInterface().c_str() : "", static_cast<int>(matchingTypes.size()));
        readQueryReplies();
    } else {
        done();
    }
    VTL_TRACE("end\n");
}

void MdnsClient::readQueryReplies() {
    if (!matchingTypes.empty()) {
        const std::string type = *matchingTypes.begin();
        matchingTypes.erase(matchingTypes.begin());
        VTL_INFO("querying for %s\n", type.c_str());
        char buffer[kBufferSize];
        if (mdns_query_send(socket, MDNS_RECORDTYPE_PTR, type.c_str(), type.size(), buffer, sizeof buffer) != 0) {
            VTL_ERROR("Failed to send mDNS query: %s\n", std::strerror(errno));
            done();
            return;
        }
        VTL_TRACE("Reading DNS-SD query replies for %s\n", type.c_str());
        windowTimer.armIn(kWindowMs);
        return;
    }
    VTL_INFO("No services found for %s\n", request.serviceType.c_str());
    freeWatch();
    mdns_socket_close(socket);
    socket = mdns_socket_open_ipv4(interfaceName.c_str(), MDNS_PORT);
    if (socket < 0 || !watchSocket()) {
        VTL_ERROR("%s: Fail to open socket to monitor port 5353\n", "readQueryReplies");
        done();
        return;
    }
    listening = true;
    windowTimer.armIn(kWindowMs);
}

int MdnsClient::mdnsCallback(const sockaddr* from, socklen_t fromLength, mdns_entry_type entry, uint16_t rtype,
                             uint16_t rclass, uint32_t ttl, const void* message, size_t size, size_t nameOffset,
                             size_t dataOffset, size_t dataLength, bool meta) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string source = sourceText(from, fromLength).substr(0, 64);
    const int sourceLength = static_cast<int>(source.size());
    const char* section = sectionName(entry);
    char name[kNameCapacity];
    const std::string owner = text(mdns_string_extract(message, size, &nameOffset, name, sizeof name));
    // The SRV and TXT records of other service types (the listening window
    // hears every announcement on the link) say nothing of this request's
    // instances: a node's own advertisement must not become a registry.
    if ((rtype == MDNS_RECORDTYPE_SRV || rtype == MDNS_RECORDTYPE_TXT) && !instances.isInstanceName(owner)) {
        VTL_TRACE("%.*s : %s record of %s ignored\n", sourceLength, source.c_str(), section, owner.c_str());
        return 0;
    }

    if (rtype == MDNS_RECORDTYPE_PTR) {
        const mdns_string_t target = mdns_record_parse_ptr(message, size, dataOffset, dataLength, name, sizeof name);
        VTL_TRACE("%.*s : %s PTR %.*s type %u rclass 0x%x ttl %u length %d\n", sourceLength, source.c_str(), section,
                  static_cast<int>(target.length), target.str, rtype, rclass, ttl, static_cast<int>(dataLength));
        const std::string targetText = text(target);
        // A meta-query reply names advertised types, not instances.
        if (!meta)
            instances.addPointer(targetText);
        else if (instances.isInstanceName(targetText))
            matchingTypes.insert(targetText);
    } else if (rtype == MDNS_RECORDTYPE_SRV) {
        const mdns_record_srv_t srv = mdns_record_parse_srv(message, size, dataOffset, dataLength, name, sizeof name);
        VTL_TRACE("%.*s : %s SRV %.*s priority %d weight %d port %d\n", sourceLength, source.c_str(), section,
                  static_cast<int>(srv.name.length), srv.name.str, srv.priority, srv.weight, srv.port);
        instances.addService(owner, srv.port, text(srv.name), source.substr(0, source.find(':')));
    } else if (rtype == MDNS_RECORDTYPE_A) {
        sockaddr_in address;
        mdns_record_parse_a(message, size, dataOffset, dataLength, &address);
        const std::string shown = format_ipv4_endpoint(address);
        VTL_TRACE("%.*s : %s A %.*s\n\n", sourceLength, source.c_str(), section, static_cast<int>(shown.size()),
                  shown.c_str());
        if (address.sin_family == AF_INET) instances.addAddress(owner, shown);
    } else if (rtype == MDNS_RECORDTYPE_AAAA) {
        sockaddr_in6 address;
        mdns_record_parse_aaaa(message, size, dataOffset, dataLength, &address);
        const std::string shown = format_ipv6_endpoint(address);
        VTL_TRACE("%.*s : %s AAAA %.*s\n", sourceLength, source.c_str(), section, static_cast<int>(shown.size()),
                  shown.c_str());
    } else if (rtype == MDNS_RECORDTYPE_TXT) {
        mdns_record_txt_t entries[kTxtEntries];
        const size_t count = mdns_record_parse_txt(message, size, dataOffset, dataLength, entries, kTxtEntries);
        for (size_t i = 0; i < count; ++i) {
            const mdns_record_txt_t& txt = entries[i];
            if (txt.value.length == 0) {
                VTL_TRACE("%.*s : %s TXT %.*s\n", sourceLength, source.c_str(), section,
                          static_cast<int>(txt.key.length), txt.key.str);
                continue;
            }
            VTL_TRACE("%.*s : %s TXT %.*s = %.*s\n", sourceLength, source.c_str(), section,
                      static_cast<int>(txt.key.length), txt.key.str, static_cast<int>(txt.value.length), txt.value.str);
            instances.addTxt(owner, text(txt.key), text(txt.value));
        }
    } else {
        VTL_INFO("%.*s : %s type %u rclass 0x%x ttl %u length %d\n", sourceLength, source.c_str(), section, rtype,
                 rclass, ttl, static_cast<int>(dataLength));
    }
    return 0;
}

}  // namespace vantrel
