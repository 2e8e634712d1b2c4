// The mDNS codec on byte fixtures: names with compression pointers, crafted
// names that loop or run past the message, replies cut at every length,
// record data, the reply filters, the meta-query on the wire, and interface
// hardware addresses.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dns_message.h"
#include "service_discovery/mdns/mac_address.h"
#include "service_discovery/mdns/mdns.h"
#include "support/command.h"

using discovery_test::DnsMessage;

namespace {

// Wire form of a name as mdns_string_make writes it, or an empty vector when it returns null. That
// cannot be confused with the empty name, which takes one zero byte.
std::vector<uint8_t> made(const std::string& name) {
    uint8_t buffer[256];
    void* end = mdns_string_make(buffer, sizeof buffer, name.c_str(), name.size());
    if (!end) return {};
    return std::vector<uint8_t>(buffer, static_cast<uint8_t*>(end));
}

std::string extracted(const std::vector<uint8_t>& message, size_t& offset) {
    char buffer[256];
    const mdns_string_t name = mdns_string_extract(message.data(), message.size(), &offset, buffer, sizeof buffer);
    return std::string(name.str, name.length);
}

// One reply read through a datagram socket pair, as the querier reads it.
struct Received {
    size_t records = 0;
    std::vector<std::string> seen;  // "type@offset+length" per record
};

// Puts the datagram in the socket before the receiver runs, so it is already waiting there. A
// datagram socket pair keeps message boundaries, so a cut reply arrives as exactly the cut bytes.
// acceptAnyId matters only to the query receiver and is ignored for discovery.
Received receive(const std::vector<uint8_t>& datagram, bool discovery, bool acceptAnyId = true) {
    int pair[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, pair));
    EXPECT_EQ(static_cast<ssize_t>(datagram.size()), send(pair[1], datagram.data(), datagram.size(), 0));
    Received result;
    const MdnsRecordCallback callback = [&](const sockaddr*, socklen_t, mdns_entry_type, uint16_t rtype, uint16_t,
                                            uint32_t, const void*, size_t size, size_t, size_t offset, size_t length,
                                            bool) {
        // Checked for each record handed on, so the tests with cut messages also check that no
        // reported data range leaves the received bytes.
        EXPECT_LE(offset + length, size);
        result.seen.push_back(std::to_string(rtype) + "@" + std::to_string(offset) + "+" + std::to_string(length));
        return 0;
    };
    uint8_t buffer[4096];
    result.records = discovery ? mdns_discovery_recv(pair[0], buffer, sizeof buffer, callback)
                               : mdns_query_recv(pair[0], buffer, sizeof buffer, acceptAnyId, callback);
    close(pair[0]);
    close(pair[1]);
    return result;
}

const std::vector<std::string> kTxt = {"api_ver=v1.2,v1.3", "api_proto=http", "pri=10"};

std::vector<uint8_t> validReply() {
    return discovery_test::instanceReply(7, "_nmos-register._tcp.local", "reg-a", 8235, kTxt).raw();
}

TEST(MdnsNames, MakeWritesLabelsWithOrWithoutTrailingDot) {
    const std::vector<uint8_t> expected = {10,  '_', 'n', 'm', 'o', 's', '-', 'n', 'o', 'd', 'e', 4,
                                           '_', 't', 'c', 'p', 5,   'l', 'o', 'c', 'a', 'l', 0};
    EXPECT_EQ(expected, made("_nmos-node._tcp.local"));
    EXPECT_EQ(expected, made("_nmos-node._tcp.local."));
    EXPECT_EQ(std::vector<uint8_t>{0}, made(""));
    EXPECT_TRUE(made("a..b").empty()) << "an empty label";
    EXPECT_TRUE(made(std::string(64, 'x') + ".local").empty()) << "a label over 63 bytes";
    uint8_t small[5];
    EXPECT_EQ(nullptr, mdns_string_make(small, sizeof small, "abcd", 4)) << "does not fit";
    EXPECT_NE(nullptr, mdns_string_make(small, sizeof small, "abc", 3));
}

TEST(MdnsNames, ExtractFollowsAPointerAndEndsTwoBytesAfterIt) {
    DnsMessage message(0, 0, 0, 0, 0, 0);
    message.name("_nmos-register._tcp.local");  // at 12
    // The first name takes 15 + 5 + 6 + 1 = 27 bytes, so the second starts at 39. It takes 6 bytes
    // for reg-a and 2 for the pointer, and the offset must end at 47 although reading jumped back
    // to 12.
    const size_t second = message.size();
    message.nameThenPointer("reg-a", 12);
    size_t offset = second;
    EXPECT_EQ("reg-a._nmos-register._tcp.local.", extracted(message.raw(), offset));
    EXPECT_EQ(message.size(), offset);
    size_t first = 12;
    EXPECT_EQ("_nmos-register._tcp.local.", extracted(message.raw(), first));
    EXPECT_EQ(second, first) << "past the zero byte";

    // Nine characters hold "reg-a._nm" with no terminator. The text is cut, yet the offset still
    // passes the whole name, so a caller can go on to the fields after it.
    char cut[9];
    size_t again = second;
    const mdns_string_t part = mdns_string_extract(message.raw().data(), message.size(), &again, cut, sizeof cut);
    EXPECT_EQ("reg-a._nm", std::string(part.str, part.length)) << "cut at the capacity";
    EXPECT_EQ(message.size(), again);
}

TEST(MdnsNames, EqualIgnoresAsciiCaseAndFollowsPointers) {
    DnsMessage a(0, 0, 0, 0, 0, 0);
    a.name("_NMOS-node._tcp.local");
    DnsMessage b(0, 0, 0, 0, 0, 0);
    b.name("_tcp.local").nameThenPointer("_nmos-node", 12);
    // In b, _tcp.local takes 5 + 6 + 1 = 12 bytes after the 12-byte header, so its second name
    // starts at 24. That one is compared with a name written out in full and in other letter case.
    size_t offsetA = 12, offsetB = 12 + 12;
    EXPECT_TRUE(mdns_string_equal(a.raw().data(), a.size(), &offsetA, b.raw().data(), b.size(), &offsetB));
    EXPECT_EQ(a.size(), offsetA);
    EXPECT_EQ(b.size(), offsetB);
    // From offset 12 b holds just _tcp.local, the tail of the name in a, which must not count as
    // equal.
    size_t shortA = 12, shortB = 12;
    EXPECT_FALSE(mdns_string_equal(a.raw().data(), a.size(), &shortA, b.raw().data(), b.size(), &shortB));
    EXPECT_EQ(12u, shortA) << "offsets stay when the names differ";
}

// Names that must come back invalid at once: skip fails, extract gives length
// 0, compare fails, and no offset moves.
TEST(MdnsNames, CraftedNamesAreInvalidAndReturnAtOnce) {
    struct Case {
        const char* what;
        DnsMessage message;
    };
    std::vector<Case> cases = {
        {"a pointer to itself", DnsMessage(0, 0, 0, 0, 0, 0).pointer(12)},
        {"two pointers to each other", DnsMessage(0, 0, 0, 0, 0, 0).pointer(14).pointer(12)},
        {"a label then a pointer back to it", DnsMessage(0, 0, 0, 0, 0, 0).nameThenPointer("loop", 12)},
        {"a label past the end", DnsMessage(0, 0, 0, 0, 0, 0).bytes({20, 'a', 'b', 'c'})},
        {"a pointer past the end", DnsMessage(0, 0, 0, 0, 0, 0).pointer(500)},
        {"a pointer cut in half", DnsMessage(0, 0, 0, 0, 0, 0).bytes({0xC0})},
        {"no zero label", DnsMessage(0, 0, 0, 0, 0, 0).bytes({3, 'a', 'b', 'c'})},
        {"a reserved label type", DnsMessage(0, 0, 0, 0, 0, 0).bytes({0x41, 'a', 0})},
        {"over 255 bytes", DnsMessage(0, 0, 0, 0, 0, 0)
                               .name(std::string(60, 'x') + "." + std::string(60, 'x') + "." + std::string(60, 'x') +
                                     "." + std::string(60, 'x') + "." + std::string(60, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t>& bytes = c.message.raw();
        const auto begin = std::chrono::steady_clock::now();
        size_t offset = 12;
        EXPECT_FALSE(mdns_string_skip(bytes.data(), bytes.size(), &offset));
        EXPECT_EQ(12u, offset);
        char buffer[256];
        const mdns_string_t name = mdns_string_extract(bytes.data(), bytes.size(), &offset, buffer, sizeof buffer);
        EXPECT_EQ(0u, name.length);
        EXPECT_EQ(12u, offset);
        size_t other = 12;
        EXPECT_FALSE(mdns_string_equal(bytes.data(), bytes.size(), &offset, bytes.data(), bytes.size(), &other));
        // Microseconds when sound, even under ASan on a loaded machine; a walk
        // that does not end never gets here.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    }
}

TEST(MdnsNames, NameOf255BytesIsTheLongestValid) {
    std::string name;
    for (int i = 0; i < 3; ++i) name += std::string(63, 'x') + ".";
    name += std::string(61, 'y');  // 3 * 64 + 62 + the zero label = 255 bytes
    const std::vector<uint8_t> wire = made(name);
    ASSERT_EQ(255u, wire.size());
    std::vector<uint8_t> message(12, 0);
    message.insert(message.end(), wire.begin(), wire.end());
    size_t offset = 12;
    EXPECT_TRUE(mdns_string_skip(message.data(), message.size(), &offset));
    EXPECT_EQ(message.size(), offset);
    std::vector<uint8_t> longer(12, 0);
    // One more y makes 256 bytes, which just fits the buffer in made. Should the encoder refuse it
    // instead, longer is the bare header and offset 12 is its end, where skip must fail as well.
    const std::vector<uint8_t> over = made(name + "y");
    longer.insert(longer.end(), over.begin(), over.end());
    offset = 12;
    EXPECT_FALSE(mdns_string_skip(longer.data(), longer.size(), &offset));
}

TEST(MdnsMessages, ValidReplyHandsEveryRecordOn) {
    const Received all = receive(validReply(), false);
    EXPECT_EQ(4u, all.records);
    ASSERT_EQ(4u, all.seen.size());
    // Records come in wire order: PTR (12), SRV (33), TXT (16), then A (1). Comparing up to the @
    // keeps 1 apart from 12 and 16.
    EXPECT_EQ("12@", all.seen[0].substr(0, 3));
    EXPECT_EQ("1@", all.seen[3].substr(0, 2));
}

TEST(MdnsMessages, EveryCutLengthOfAValidReplyEndsThatMessageOnly) {
    const std::vector<uint8_t> reply = validReply();
    const Received all = receive(reply, false);
    size_t previous = 0;
    for (size_t length = 0; length < reply.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        const Received cut = receive(std::vector<uint8_t>(reply.begin(), reply.begin() + length), false);
        // The last record ends with the reply's last byte, so any cut costs at least that record.
        EXPECT_LT(cut.records, all.records);
        EXPECT_GE(cut.records, previous) << "a longer cut hands on no fewer records";
        // What was handed on is the beginning of what the whole reply hands on.
        for (size_t i = 0; i < cut.seen.size(); ++i) EXPECT_EQ(all.seen[i], cut.seen[i]);
        previous = cut.records;
    }
    const std::vector<uint8_t> meta = discovery_test::metaReply({"_nmos-register._tcp.local"}).raw();
    for (size_t length = 0; length < meta.size(); ++length)
        EXPECT_EQ(0u, receive(std::vector<uint8_t>(meta.begin(), meta.begin() + length), true).records) << length;
    EXPECT_EQ(1u, receive(meta, true).records);
}

TEST(MdnsMessages, RecordDataPastTheEndEndsTheMessage) {
    // The counts announce three records. The second claims 200 bytes, but its own 4 and the 9 + 10
    // + 4 = 23 of d.local are all that is left, so the claim overruns the message. The walk must
    // stop there and not resume at d.local.
    DnsMessage reply(1, 0x8400, 0, 2, 0, 1);
    reply.record("a.local", 12, DnsMessage::ptrData("b.local"));
    // Claims 200 bytes of data.
    reply.name("c.local").u16(16).u16(1).u32(120).u16(200).bytes({3, 'a', '=', 'b'});
    reply.record("d.local", 1, DnsMessage::aData(1, 2, 3, 4));
    EXPECT_EQ(1u, receive(reply.raw(), false).records);
}

TEST(MdnsMessages, ReplyFilters) {
    // An id other than the last query's and no additional records: read only
    // when any id is taken (the listening window).
    DnsMessage plain(0xBEEF, 0x8400, 0, 1, 0, 0);
    plain.record("_nmos-register._tcp.local", 12, DnsMessage::ptrData("x._nmos-register._tcp.local"));
    EXPECT_EQ(0u, receive(plain.raw(), false, false).records);
    EXPECT_EQ(1u, receive(plain.raw(), false, true).records);
    // Additional records: read whatever the id.
    EXPECT_EQ(4u, receive(validReply(), false, false).records);
    // More than one question.
    DnsMessage two(0, 0x8400, 2, 0, 0, 0);
    two.question("a.local", 12).question("b.local", 12);
    EXPECT_EQ(0u, receive(two.raw(), false).records);
    // A meta reply must be id 0, flags 0x8400, about the services name.
    DnsMessage wrongFlags = discovery_test::metaReply({"_x._tcp.local"});
    std::vector<uint8_t> bytes = wrongFlags.raw();
    bytes[2] = 0x80;  // not authoritative
    EXPECT_EQ(0u, receive(bytes, true).records);
    DnsMessage otherAnswer(0, 0x8400, 0, 1, 0, 0);
    otherAnswer.record("_other._udp.local", 12, DnsMessage::ptrData("_x._tcp.local"));
    EXPECT_EQ(0u, receive(otherAnswer.raw(), true).records);
}

TEST(MdnsRecords, TxtStrings) {
    const DnsMessage data = DnsMessage::txtData(
        {"api_ver=v1.2,v1.3", "flag", "=skipped", "", "empty=", std::string("bad\x01key=1"), "pri=10"});
    std::vector<uint8_t> message(12, 0);
    message.insert(message.end(), data.raw().begin(), data.raw().end());
    mdns_record_txt_t entries[8];
    const size_t count = mdns_record_parse_txt(message.data(), message.size(), 12, data.size(), entries, 8);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i)
        texts.push_back(std::string(entries[i].key.str, entries[i].key.length) + "|" +
                        std::string(entries[i].value.str, entries[i].value.length));
    EXPECT_EQ((std::vector<std::string>{"api_ver|v1.2,v1.3", "flag|", "empty|", "pri|10"}), texts);
    EXPECT_EQ(2u, mdns_record_parse_txt(message.data(), message.size(), 12, data.size(), entries, 2)) << "capacity";
    // A string running past the data's end ends the walk.
    EXPECT_EQ(1u, mdns_record_parse_txt(message.data(), message.size(), 12, 20, entries, 8));
    EXPECT_EQ(0u, mdns_record_parse_txt(message.data(), message.size(), message.size() + 5, 4, entries, 8));
}

TEST(MdnsRecords, PtrSrvAndAddresses) {
    DnsMessage message(0, 0, 0, 0, 0, 0);
    message.name("host.local");  // at 12
    const size_t srvAt = message.size();
    // Two bytes each for priority, weight and port, and two for the pointer to host.local at 12,
    // make the 8 bytes passed as the length.
    message.u16(1).u16(2).u16(8235).pointer(12);
    char buffer[64];
    const mdns_record_srv_t srv =
        mdns_record_parse_srv(message.raw().data(), message.size(), srvAt, 8, buffer, sizeof buffer);
    EXPECT_EQ(1, srv.priority);
    EXPECT_EQ(2, srv.weight);
    EXPECT_EQ(8235, srv.port);
    EXPECT_EQ("host.local.", std::string(srv.name.str, srv.name.length));
    // Seven bytes still cover the port field, so port 0 shows that a short record is rejected
    // whole.
    const mdns_record_srv_t shortSrv =
        mdns_record_parse_srv(message.raw().data(), message.size(), srvAt, 7, buffer, sizeof buffer);
    EXPECT_EQ(0, shortSrv.port);
    EXPECT_EQ(0u, mdns_record_parse_ptr(message.raw().data(), message.size(), 12, 1, buffer, sizeof buffer).length);
    EXPECT_EQ(0u, mdns_record_parse_ptr(message.raw().data(), message.size(), 12, 500, buffer, sizeof buffer).length);

    const uint8_t a[] = {198, 51, 100, 7};
    sockaddr_in address;
    mdns_record_parse_a(a, sizeof a, 0, 4, &address);
    EXPECT_EQ(AF_INET, address.sin_family);
    EXPECT_EQ(0, std::memcmp(&address.sin_addr, a, 4));
    // address still holds the result of the good parse, so family 0 shows that the failed one
    // clears it.
    mdns_record_parse_a(a, sizeof a, 0, 3, &address);
    EXPECT_EQ(0, address.sin_family);
    sockaddr_in6 six;
    mdns_record_parse_aaaa(a, sizeof a, 0, 16, &six);
    EXPECT_EQ(0, six.sin6_family);
}

// Over loopback: one socket as the querier sends, one on port 5353 as a responder hears.
TEST(MdnsSockets, MetaQueryAndQueryOnTheWire) {
    ASSERT_EQ(0, vantrel_test::runCommand("ip route add 224.0.0.0/4 dev lo").status);
    const int responder = mdns_socket_open_ipv4("lo", MDNS_PORT);
    ASSERT_GE(responder, 0);
    const int querier = mdns_socket_open_ipv4("lo", -1);
    ASSERT_GE(querier, 0);
    uint8_t heard[512];
    auto hear = [&] {
        for (int i = 0; i < 200; ++i) {
            const ssize_t n = recv(responder, heard, sizeof heard, 0);
            if (n >= 0) return static_cast<size_t>(n);
            usleep(5000);
        }
        return size_t(0);
    };
    ASSERT_EQ(0, mdns_discovery_send(querier));
    ASSERT_EQ(46u, hear());
    const std::vector<uint8_t> expected =
        DnsMessage(0, 0, 1, 0, 0, 0).question("_services._dns-sd._udp.local", 12, 0x8001).raw();
    EXPECT_EQ(expected, std::vector<uint8_t>(heard, heard + 46));

    uint8_t buffer[64];
    const uint16_t before = mdns_last_query_id();
    ASSERT_EQ(0, mdns_query_send(querier, MDNS_RECORDTYPE_PTR, "_nmos-node._tcp.local.", 22, buffer, sizeof buffer));
    const size_t length = hear();
    EXPECT_EQ(static_cast<uint16_t>(before + 1), mdns_last_query_id());
    const std::vector<uint8_t> query =
        DnsMessage(mdns_last_query_id(), 0, 1, 0, 0, 0).question("_nmos-node._tcp.local", 12, 0x8001).raw();
    EXPECT_EQ(query, std::vector<uint8_t>(heard, heard + length));
    EXPECT_EQ(-1, mdns_query_send(querier, MDNS_RECORDTYPE_PTR, "_nmos-node._tcp.local.", 22, buffer, 38))
        << "capacity under the name length + 17";
    mdns_socket_close(querier);
    mdns_socket_close(responder);
    EXPECT_EQ(-1, mdns_socket_open_ipv4("nosuch0", -1));
}

TEST(MacAddress, BytesAndText) {
    ASSERT_EQ(0,
              vantrel_test::runCommand("ip link add mac0 address 00:1a:2b:3c:4d:5e type veth peer name mac1").status);
    uint8_t bytes[6] = {};
    EXPECT_EQ(0, get_mac_address_bytes(bytes, "mac0"));
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), std::vector<uint8_t>(bytes, bytes + 6));
    char text[18] = "untouched";
    EXPECT_EQ(0, get_mac_address_str(text, "mac0"));
    EXPECT_STREQ("00-1A-2B-3C-4D-5E", text);
    uint8_t kept[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_LT(get_mac_address_bytes(kept, "nosuch0"), 0);
    EXPECT_EQ(std::vector<uint8_t>(6, 9), std::vector<uint8_t>(kept, kept + 6));
    char unchanged[18] = "untouched";
    EXPECT_LT(get_mac_address_str(unchanged, "nosuch0"), 0);
    EXPECT_STREQ("untouched", unchanged);
}

}  // namespace
