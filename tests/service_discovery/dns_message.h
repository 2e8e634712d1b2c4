// Building DNS messages byte by byte, for replies well-formed or crafted.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace discovery_test {

class DnsMessage {
public:
    // The header: id, flags and the four section counts.
    DnsMessage(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers, uint16_t authorities,
               uint16_t additionals);

    size_t size() const { return data.size(); }
    DnsMessage& bytes(std::initializer_list<uint8_t> values);
    DnsMessage& u16(uint16_t value);
    DnsMessage& u32(uint32_t value);
    // A dotted name as labels and the zero label ("" writes only the zero label).
    DnsMessage& name(const std::string& dotted);
    // The labels of a dotted name followed by a pointer to `target`.
    DnsMessage& nameThenPointer(const std::string& dotted, uint16_t target);
    DnsMessage& pointer(uint16_t target);
    DnsMessage& question(const std::string& dotted, uint16_t type, uint16_t rclass = 1);
    // A record header (name, type, class, TTL) and its data, whose length is filled in.
    DnsMessage& record(const std::string& dotted, uint16_t type, const DnsMessage& recordData, uint32_t ttl = 120);
    const std::vector<uint8_t>& raw() const { return data; }
    std::string hex() const;

    // Record data on their own (no header).
    static DnsMessage data_();
    static DnsMessage ptrData(const std::string& target);
    static DnsMessage srvData(uint16_t port, const std::string& target);
    static DnsMessage txtData(const std::vector<std::string>& strings);
    static DnsMessage aData(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

private:
    DnsMessage() = default;
    std::vector<uint8_t> data;
};

// Replies as a responder sends them to a legacy-unicast querier.
// The meta-query's answer: one PTR per advertised type.
DnsMessage metaReply(const std::vector<std::string>& types);
// A PTR query's answer for one instance, with SRV, TXT and A as additional records.
DnsMessage instanceReply(uint16_t id, const std::string& type, const std::string& instance, uint16_t port,
                         const std::vector<std::string>& txt);

}  // namespace discovery_test
