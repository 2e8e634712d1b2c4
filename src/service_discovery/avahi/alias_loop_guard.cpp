// The aliases of a DNS answer, and the guard that refuses answers whose
// aliases form a loop.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "service_discovery/avahi/alias_loop_guard_internal.h"
#include "util/log.h"

namespace vantrel {

namespace {

constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kClassIn = 1;
constexpr size_t kHeaderSize = 12;
// avahi-core's bounds on a name it reads.
constexpr int kNameStepsRead = 127;
constexpr size_t kLongestEscapedName = 1013;
// avahi-core 0.8 keeps a record for (TTL x 1,000,000 modulo 2^32) microseconds,
// at most this long whatever the TTL says.
constexpr uint32_t kLongestCachedSeconds = 4295;
// Beyond the time to live: avahi-core's expiry runs on its own timer.
constexpr std::chrono::seconds kExpiryMargin{2};

uint16_t u16At(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// How many characters avahi-core writes for a byte of a label: it escapes a
// dot or a backslash with a backslash, and any byte but a letter, a digit,
// '_' or '-' as a backslash and three digits.
size_t escapedLength(uint8_t c) {
    if (c == '.' || c == '\\') return 2;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') return 1;
    return 4;
}

// Reads the name at `offset` as avahi-core reads a name of a unicast answer,
// and moves `offset` past it where it stands: labels of up to 63 bytes and
// pointers that lead backwards, no more than 127 steps (labels, pointers and
// the final zero) in all, and no more than 1013 characters once escaped as
// avahi-core escapes them. `name` is its labels in lower case, each followed
// by a dot, with dots and backslashes inside a label escaped ("." for the
// root): two names are one for avahi-core exactly when they are one here.
// Names avahi-core reads and then refuses (not UTF-8, a label of zero bytes)
// are read here: at worst an answer is refused that it would drop.
bool readName(const uint8_t* message, size_t size, size_t& offset, std::string& name) {
    name.clear();
    size_t at = offset;
    size_t end = 0;  // past the name where it stands, once a pointer is followed
    size_t escaped = 0;
    for (int step = 0; step < kNameStepsRead; ++step) {
        if (at >= size) return false;
        const uint8_t length = message[at];
        if (length == 0) {
            if (name.empty()) name = ".";
            offset = end ? end : at + 1;
            return true;
        }
        if (length <= 63) {
            if (size - at - 1 < length) return false;
            if (!name.empty()) ++escaped;  // the dot between labels
            for (const uint8_t* c = message + at + 1; c != message + at + 1 + length; ++c) {
                escaped += escapedLength(*c);
                if (*c == '.' || *c == '\\') name += '\\';
                name += static_cast<char>(std::tolower(*c));
            }
            if (escaped > kLongestEscapedName) return false;
            name += '.';
            at += 1 + length;
        } else if ((length & 0xc0) == 0xc0) {
            if (size - at < 2) return false;
            const size_t target = u16At(message + at) & 0x3fff;
            if (target < kHeaderSize || target >= at) return false;
            if (!end) end = at + 2;
            at = target;
        } else {
            return false;
        }
    }
    return false;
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
    const auto* bytes = static_cast<const uint8_t*>(message);
    std::vector<DnsAlias> aliases;
    if (size < kHeaderSize) return aliases;
    const size_t questions = u16At(bytes + 4);
    const size_t records = size_t{u16At(bytes + 6)} + u16At(bytes + 8) + u16At(bytes + 10);
    size_t offset = kHeaderSize;
    std::string owner;
    std::string target;
    // Past a question or a record header that cannot be read, avahi-core reads nothing more.
    for (size_t i = 0; i < questions; ++i) {
        if (!readName(bytes, size, offset, owner) || size - offset < 4) return aliases;
        offset += 4;  // type, class
    }
    for (size_t i = 0; i < records; ++i) {
        if (!readName(bytes, size, offset, owner) || size - offset < 10) return aliases;
        const uint16_t type = u16At(bytes + offset);
        // The top bit of the class is mDNS's cache-flush bit, which avahi-core drops.
        const uint16_t rclass = u16At(bytes + offset + 2) & 0x7fff;
        const uint32_t ttl = uint32_t{u16At(bytes + offset + 4)} << 16 | u16At(bytes + offset + 6);
        const size_t dataLength = u16At(bytes + offset + 8);
        offset += 10;
        if (size - offset < dataLength) return aliases;
        // A target avahi-core cannot read ends its reading; the records after
        // it are still read here, which at worst refuses an answer it would drop.
        size_t targetEnd = offset;
        if (type == kTypeCname && rclass == kClassIn && readName(bytes, size, targetEnd, target))
            aliases.push_back({owner, target, ttl});
        offset += dataLength;
    }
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
