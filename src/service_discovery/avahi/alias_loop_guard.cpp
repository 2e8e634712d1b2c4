// The aliases of a DNS answer, and the guard that refuses answers whose
// aliases form a loop.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "service_discovery/avahi/alias_loop_guard_internal.h"
#include "service_discovery/mdns/mdns.h"
#include "util/log.h"

namespace vantrel {

namespace {

constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kClassIn = 1;
// avahi-core 0.8 keeps a record for (TTL x 1,000,000 modulo 2^32) microseconds,
// at most this long whatever the TTL says.
constexpr uint32_t kLongestCachedSeconds = 4295;
// Beyond the time to live: avahi-core's expiry runs on its own timer.
constexpr std::chrono::seconds kExpiryMargin{2};

std::string lowerCase(const mdns_string_t& name) {
    std::string text(name.str, name.length);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

using Graph = std::map<std::string, std::vector<std::string>>;

// Depth first, without recursion: the graph comes from outside.
bool hasLoop(const Graph& graph) {
    enum class Mark { Open, Done };
    std::map<std::string, Mark> marks;
    for (const auto& start : graph) {
        if (marks.count(start.first)) continue;
        // The path walked: each name with the index of its next target to follow.
        std::vector<std::pair<const std::string*, size_t>> path{{&start.first, 0}};
        marks[start.first] = Mark::Open;
        while (!path.empty()) {
            auto& [name, next] = path.back();
            const auto edges = graph.find(*name);
            if (edges == graph.end() || next >= edges->second.size()) {
                marks[*name] = Mark::Done;
                path.pop_back();
                continue;
            }
            const std::string& target = edges->second[next++];
            const auto mark = marks.find(target);
            if (mark == marks.end()) {
                marks[target] = Mark::Open;
                path.emplace_back(&target, 0);
            } else if (mark->second == Mark::Open) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<DnsAlias> dnsAliases(const void* message, size_t size) {
    std::vector<DnsAlias> aliases;
    mdns_message_records(message, size,
                         [&aliases](const sockaddr*, socklen_t, mdns_entry_type, uint16_t rtype, uint16_t rclass,
                                    uint32_t ttl, const void* data, size_t dataSize, size_t nameOffset,
                                    size_t dataOffset, size_t dataLength, bool) {
                             // The top bit of the class is mDNS's cache-flush bit.
                             if (rtype != kTypeCname || (rclass & 0x7fff) != kClassIn) return 0;
                             char owner[MDNS_MAX_NAME_WIRE + 1];
                             char target[MDNS_MAX_NAME_WIRE + 1];
                             const mdns_string_t ownerName =
                                 mdns_string_extract(data, dataSize, &nameOffset, owner, sizeof owner);
                             const mdns_string_t targetName =
                                 mdns_record_parse_ptr(data, dataSize, dataOffset, dataLength, target, sizeof target);
                             if (ownerName.length > 0 && targetName.length > 0)
                                 aliases.push_back({lowerCase(ownerName), lowerCase(targetName), ttl});
                             return 0;
                         });
    return aliases;
}

bool AliasLoopGuard::admit(const std::vector<DnsAlias>& aliases, Clock::time_point now) {
    if (aliases.empty()) return true;
    for (auto it = remembered.begin(); it != remembered.end();)
        it = it->second <= now ? remembered.erase(it) : std::next(it);

    Graph graph;
    for (const auto& entry : remembered) graph[entry.first.first].push_back(entry.first.second);
    size_t added = 0;
    for (const DnsAlias& alias : aliases) {
        graph[alias.owner].push_back(alias.target);
        added += remembered.count({alias.owner, alias.target}) ? 0 : 1;
    }
    // Unremembered aliases could close a loop later: with a full memory none is let through.
    if (hasLoop(graph) || remembered.size() + added > kCapacity) return false;

    for (const DnsAlias& alias : aliases) {
        const Clock::time_point expiry =
            now + std::chrono::seconds(std::min(alias.ttl, kLongestCachedSeconds)) + kExpiryMargin;
        Clock::time_point& kept = remembered[{alias.owner, alias.target}];
        kept = std::max(kept, expiry);
    }
    return true;
}

bool admitDnsAnswer(AliasLoopGuard& guard, const uint8_t* answer, size_t size, const sockaddr_storage& from) {
    if (guard.admit(dnsAliases(answer, size), AliasLoopGuard::Clock::now())) return true;
    char sender[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, sender, sizeof sender);
    else if (from.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, sender, sizeof sender);
    VTL_WARN("Refused a DNS answer from %s: its aliases lead back to themselves\n", sender);
    return false;
}

}  // namespace vantrel
