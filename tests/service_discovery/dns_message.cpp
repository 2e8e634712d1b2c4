/*
 * Builds DNS messages in wire format through chained calls that append to one byte vector, so the
 * order of calls is the order on the wire. Header counts and pointer targets are taken as given
 * and not checked against what follows, which lets a test make a message that contradicts itself.
 * Record data is built as a headerless message and then copied into a record, which takes its
 * length from it.
 */
#include "dns_message.h"

#include <cstdio>

namespace discovery_test {

DnsMessage::DnsMessage(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers, uint16_t authorities,
                       uint16_t additionals) {
    // These six fields take 12 bytes, so the first name of a message starts at offset 12.
    u16(id).u16(flags).u16(questions).u16(answers).u16(authorities).u16(additionals);
}

DnsMessage& DnsMessage::bytes(std::initializer_list<uint8_t> values) {
    data.insert(data.end(), values);
    return *this;
}

DnsMessage& DnsMessage::u16(uint16_t value) { return bytes({uint8_t(value >> 8), uint8_t(value)}); }

DnsMessage& DnsMessage::u32(uint32_t value) { return u16(uint16_t(value >> 16)).u16(uint16_t(value)); }

namespace {

void appendLabels(std::vector<uint8_t>& data, const std::string& dotted) {
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        // One length byte, then the label: "a.local" gives 1, a, 5, l, o, c, a, l. The zero label
        // is left to the caller.
        data.push_back(uint8_t(dot - start));
        data.insert(data.end(), dotted.begin() + start, dotted.begin() + dot);
        // Steps over the dot; a trailing dot thus ends the loop without an extra empty label.
        start = dot + 1;
    }
}

}  // namespace

DnsMessage& DnsMessage::name(const std::string& dotted) {
    appendLabels(data, dotted);
    return bytes({0});
}

DnsMessage& DnsMessage::nameThenPointer(const std::string& dotted, uint16_t target) {
    appendLabels(data, dotted);
    return pointer(target);
}

// The two top bits mark a pointer, leaving 14 for the offset: target 12 becomes C0 0C.
DnsMessage& DnsMessage::pointer(uint16_t target) { return u16(uint16_t(0xC000 | target)); }

DnsMessage& DnsMessage::question(const std::string& dotted, uint16_t type, uint16_t rclass) {
    return name(dotted).u16(type).u16(rclass);
}

DnsMessage& DnsMessage::record(const std::string& dotted, uint16_t type, const DnsMessage& recordData, uint32_t ttl) {
    // The length is that of recordData as it stands now, so the data must be complete before this
    // call; the class is fixed at 1.
    name(dotted).u16(type).u16(1).u32(ttl).u16(uint16_t(recordData.size()));
    data.insert(data.end(), recordData.data.begin(), recordData.data.end());
    return *this;
}

std::string DnsMessage::hex() const {
    std::string text;
    char pair[3];
    for (uint8_t byte : data) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

DnsMessage DnsMessage::data_() { return DnsMessage(); }

DnsMessage DnsMessage::ptrData(const std::string& target) { return data_().name(target); }

DnsMessage DnsMessage::srvData(uint16_t port, const std::string& target) {
    return data_().u16(0).u16(0).u16(port).name(target);
}

DnsMessage DnsMessage::txtData(const std::vector<std::string>& strings) {
    DnsMessage txt;
    for (const std::string& string : strings) {
        txt.data.push_back(uint8_t(string.size()));
        txt.data.insert(txt.data.end(), string.begin(), string.end());
    }
    return txt;
}

DnsMessage DnsMessage::aData(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return data_().bytes({a, b, c, d}); }

DnsMessage metaReply(const std::vector<std::string>& types) {
    DnsMessage reply(0, 0x8400, 1, uint16_t(types.size()), 0, 0);
    reply.question("_services._dns-sd._udp.local", 12);
    for (const std::string& type : types)
        reply.record("_services._dns-sd._udp.local", 12, DnsMessage::ptrData(type), 4500);
    return reply;
}

DnsMessage instanceReply(uint16_t id, const std::string& type, const std::string& instance, uint16_t port,
                         const std::vector<std::string>& txt) {
    const std::string full = instance + "." + type;
    // The counts must match the chain below: one question, one PTR answer and three additional
    // records.
    DnsMessage reply(id, 0x8400, 1, 1, 0, 3);
    reply.question(type, 12)
        .record(type, 12, DnsMessage::ptrData(full))
        .record(full, 33, DnsMessage::srvData(port, instance + ".local"))
        .record(full, 16, DnsMessage::txtData(txt))
        .record(instance + ".local", 1, DnsMessage::aData(198, 51, 100, 2));
    return reply;
}

}  // namespace discovery_test
