// Which datagrams the advertiser's server drops as stale echoes of itself: a
// table of responses and queries, from this host and from another.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "dns_message.h"
#include "service_advertiser/service_advertiser/stale_echo_internal.h"

using namespace vantrel;
using discovery_test::DnsMessage;

namespace {

// As the advertiser names it: the MAC text in upper case.
const std::string kOwner = "nmos-node-02-00-5E-00-53-01-8080._nmos-node._tcp.local.";
// The rows of the table carry "ver_snd=6" as the earlier record and "ver_snd=7" as the one that
// equals this text.
const std::string kCurrent = R"("api_proto=http" "ver_snd=7")";  // avahi-core's text form

// Builds an IPv4 source address with the mDNS port, 5353, in network byte order. Only the address
// differs between the rows.
sockaddr_storage from(const char* address) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(5353);
    inet_pton(AF_INET, address, &in.sin_addr);
    return storage;
}

// The header announces two answers, so exactly two records must follow: a PTR (type 12) and then
// the TXT (type 16) under test. In `flags`, 0x8400 marks an authoritative response and 0 a query.
DnsMessage withTxt(uint16_t flags, const std::string& owner, const std::vector<std::string>& strings) {
    DnsMessage message(0, flags, 0, 2, 0, 0);
    message.record("_nmos-node._tcp.local", 12, DnsMessage::ptrData(owner))
        .record(owner, 16, DnsMessage::txtData(strings));
    return message;
}

// The rows that are not stale each depart from the first in one respect: content, source, owner or
// kind of message.
TEST(StaleEcho, OnlyOurOwnEarlierTxtRecordFromThisHostIsStale) {
    // Also lacks the final dot of kOwner, so the match must depend neither on case nor on that
    // dot.
    const std::string otherCase = "NMOS-node-02-00-5e-00-53-01-8080._nmos-node._tcp.local";
    struct Case {
        const char* name;
        DnsMessage message;
        const char* source;
        bool stale;
    } cases[] = {
        {"our earlier record, from this host", withTxt(0x8400, kOwner, {"api_proto=http", "ver_snd=6"}), "127.0.0.1",
         true},
        {"its name in another case", withTxt(0x8400, otherCase, {"api_proto=http", "ver_snd=6"}), "127.0.0.1", true},
        {"our current record", withTxt(0x8400, kOwner, {"api_proto=http", "ver_snd=7"}), "127.0.0.1", false},
        {"from another host", withTxt(0x8400, kOwner, {"api_proto=http", "ver_snd=6"}), "198.51.100.99", false},
        {"another instance's", withTxt(0x8400, "other._nmos-node._tcp.local", {"ver_snd=6"}), "127.0.0.1", false},
        {"a query with a known answer", withTxt(0x0000, kOwner, {"api_proto=http", "ver_snd=6"}), "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stale, isStaleEcho(c.message.raw().data(), c.message.size(), from(c.source), kOwner, kCurrent));
    }
    const DnsMessage echo = withTxt(0x8400, kOwner, {"api_proto=http", "ver_snd=6"});
    // A DNS header has 12 bytes. With 11 the flags and counts cannot be relied on, so the datagram
    // is not called stale.
    EXPECT_FALSE(isStaleEcho(echo.raw().data(), 11, from("127.0.0.1"), kOwner, kCurrent)) << "a cut header";
}

}  // namespace
