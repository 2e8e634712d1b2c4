// Keeps DNS answers whose aliases lead back to themselves away from the
// discovery thread's avahi-core server.
//
// avahi-core 0.8 follows a CNAME record by looking the target up in its
// wide-area cache, and follows every CNAME found there in turn, recursing
// without a bound of its own when the aliases form a loop (a name aliased to
// itself, or A to B and B to A): the discovery thread's stack overflows. It
// caches every record of an answer, additional ones included, for the
// record's time to live, so a loop may also be closed by a later answer. The
// server's poll (FilteredPoll) therefore hands every unicast DNS answer to
// admitDnsAnswer before avahi-core reads it, which refuses (drops) one whose
// aliases, with those of earlier answers that avahi-core may still hold, form
// a loop. Long chains without a loop are left to avahi-core, which follows at
// most 15 names per lookup. Discovery thread only.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// One CNAME record: owner and target in lower case, and its time to live.
struct DnsAlias {
    std::string owner;
    std::string target;
    uint32_t ttl = 0;
};

// The CNAME records (class IN) of a DNS message, in every section, with names
// read as avahi-core reads them, up to the first record whose header cannot
// be read or that runs past the message's end.
std::vector<DnsAlias> dnsAliases(const void* message, size_t size);

class AliasLoopGuard {
public:
    using Clock = std::chrono::steady_clock;

    // True when `aliases`, with the aliases admitted before that avahi-core may
    // still cache, form no loop and fit in the memory; they are then
    // remembered until their time to live has passed.
    bool admit(const std::vector<DnsAlias>& aliases, Clock::time_point now);

    // Aliases remembered: as many as avahi-core's wide-area cache holds records.
    static constexpr size_t kCapacity = 500;

private:
    std::map<std::pair<std::string, std::string>, Clock::time_point> remembered;  // owner, target -> expiry
};

// The discovery server's datagram filter for its unicast DNS sockets: false
// (after a warning naming the sender) for an answer `guard` refuses.
bool admitDnsAnswer(AliasLoopGuard& guard, const uint8_t* answer, size_t size, const sockaddr_storage& from);

}  // namespace vantrel
