// libFuzzer target for the mDNS message reader: every input is read as a
// meta-query reply and as a query reply (with and without the id check), and
// every record handed on goes through the record-data readers as the querier
// uses them, with small and full name buffers. Built and run by scripts/fuzz-mdns.
#include <cstddef>
#include <cstdint>

#include "service_discovery/mdns/mdns.h"

namespace {

int readRecord(const sockaddr*, socklen_t, mdns_entry_type, uint16_t rtype, uint16_t, uint32_t, const void* message,
               size_t size, size_t nameOffset, size_t offset, size_t length, bool) {
    char name[256];
    char small[7];
    mdns_string_extract(message, size, &nameOffset, name, sizeof name);
    switch (rtype) {
        case MDNS_RECORDTYPE_PTR:
            mdns_record_parse_ptr(message, size, offset, length, name, sizeof name);
            mdns_record_parse_ptr(message, size, offset, length, small, sizeof small);
            break;
        case MDNS_RECORDTYPE_SRV:
            mdns_record_parse_srv(message, size, offset, length, name, sizeof name);
            break;
        case MDNS_RECORDTYPE_A: {
            sockaddr_in address;
            mdns_record_parse_a(message, size, offset, length, &address);
            break;
        }
        case MDNS_RECORDTYPE_AAAA: {
            sockaddr_in6 address;
            mdns_record_parse_aaaa(message, size, offset, length, &address);
            break;
        }
        case MDNS_RECORDTYPE_TXT: {
            mdns_record_txt_t entries[128];
            mdns_record_parse_txt(message, size, offset, length, entries, 128);
            break;
        }
        default:
            break;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    const auto* source = reinterpret_cast<const sockaddr*>(&from);
    const MdnsRecordCallback callback = readRecord;
    mdns_discovery_parse(source, sizeof from, data, size, callback);
    mdns_query_parse(source, sizeof from, data, size, true, callback);
    mdns_query_parse(source, sizeof from, data, size, false, callback);
    // Names from every offset, as a record name or data may start anywhere.
    for (size_t offset = 12; offset < size && offset < 64; ++offset) {
        size_t at = offset;
        char name[256];
        mdns_string_extract(data, size, &at, name, sizeof name);
        size_t a = offset, b = 12;
        mdns_string_equal(data, size, &a, data, size, &b);
    }
    return 0;
}
