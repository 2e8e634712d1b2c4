// Multicast DNS over IPv4 UDP sockets bound to one interface: the sockets, DNS
// names (RFC 1035 labels with compression pointers), the DNS-SD service-type
// meta-query, one-question queries, replies read into a stream of records, and
// the readers of PTR, SRV, A, AAAA and TXT record data.
//
// Every read is bounded by the received message: a name, record header, record
// data or TXT string that runs past its end, a reserved label type, or a name
// longer than 255 bytes on the wire (which also stops compression loops) ends
// the parsing of that message. Records already handed on stay handed on.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Offsets into a message; all bits set for "none" / "invalid".
constexpr size_t MDNS_INVALID_POS = ~size_t(0);
constexpr uint16_t MDNS_PORT = 5353;
// The longest name on the wire, labels and the final zero label included.
constexpr size_t MDNS_MAX_NAME_WIRE = 255;

enum mdns_entry_type { MDNS_ENTRYTYPE_ANSWER = 1, MDNS_ENTRYTYPE_AUTHORITY = 2, MDNS_ENTRYTYPE_ADDITIONAL = 3 };

enum mdns_record_type {
    MDNS_RECORDTYPE_A = 1,
    MDNS_RECORDTYPE_PTR = 12,
    MDNS_RECORDTYPE_TXT = 16,
    MDNS_RECORDTYPE_AAAA = 28,
    MDNS_RECORDTYPE_SRV = 33,
};

// A text (not zero-terminated) and its length.
struct mdns_string_t {
    const char* str = nullptr;
    size_t length = 0;
};

// One label: the offset of its first byte and its length; `ref` when a
// compression pointer was followed to reach it.
struct mdns_string_pair_t {
    size_t offset = MDNS_INVALID_POS;
    size_t length = 0;
    bool ref = false;
};

struct mdns_record_txt_t {
    mdns_string_t key;    // points into the message
    mdns_string_t value;  // points into the message; may be empty
};

struct mdns_record_srv_t {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    mdns_string_t name;  // the target, in the caller's buffer
};

// One record of a reply: source address, section, type, class, TTL, the whole
// message, the offset of the record's owner name, the offset and length of the
// record data, and whether it came in a meta-query reply. A non-zero result
// stops the callbacks for the rest of the section.
using MdnsRecordCallback = std::function<int(
    const sockaddr* from, socklen_t fromLength, mdns_entry_type entry, uint16_t rtype, uint16_t rclass, uint32_t ttl,
    const void* message, size_t size, size_t nameOffset, size_t dataOffset, size_t dataLength, bool meta)>;

// Sockets (-1 on failure).
int mdns_socket_open_ipv4(const char* interfaceName, int port);
// Port 1 or more: bound to any address and that port; otherwise to the
// interface's address and an ephemeral port. Joins 224.0.0.251 on the interface.
int mdns_socket_setup_ipv4(int sock, const char* interfaceName, int port);
void mdns_socket_close(int sock);

// Names.
bool mdns_is_string_ref(uint8_t byte);
// The label at `offset`, following a compression pointer there once; a zero
// label has length 0. Invalid (offset MDNS_INVALID_POS) when it runs past the
// message, the pointer leaves the message, or the length byte is a reserved type.
mdns_string_pair_t mdns_get_next_substring(const void* message, size_t size, size_t offset);
// Moves `offset` past the name (past its zero byte, or 2 bytes past its first
// pointer); false, offset unchanged, when the name is invalid.
bool mdns_string_skip(const void* message, size_t size, size_t* offset);
// Label by label, ignoring ASCII case; when equal both offsets move past their names.
bool mdns_string_equal(const void* message1, size_t size1, size_t* offset1, const void* message2, size_t size2,
                       size_t* offset2);
// The dotted text of the name ("a.b." form) in `buffer`, cut at `capacity` (no
// terminating zero); the offset moves past the name. An invalid name gives
// length 0 and leaves the offset.
mdns_string_t mdns_string_extract(const void* message, size_t size, size_t* offset, char* buffer, size_t capacity);
size_t mdns_string_find(const char* text, size_t length, char character, size_t start);
// The name in wire form; a trailing dot adds no empty label. The end of what
// was written, or null when it does not fit or a label is empty or over 63 bytes.
void* mdns_string_make(void* buffer, size_t capacity, const char* name, size_t length);

// Messages (the send functions return 0 or -1; the receive functions the number
// of records handed to the callback).
int mdns_discovery_send(int sock);
size_t mdns_discovery_recv(int sock, void* buffer, size_t capacity, const MdnsRecordCallback& callback);
int mdns_query_send(int sock, mdns_record_type type, const char* name, size_t length, void* buffer, size_t capacity);
size_t mdns_query_recv(int sock, void* buffer, size_t capacity, bool acceptAnyId, const MdnsRecordCallback& callback);
// What the two receive functions do with one received message.
size_t mdns_discovery_parse(const sockaddr* from, socklen_t fromLength, const void* message, size_t size,
                            const MdnsRecordCallback& callback);
size_t mdns_query_parse(const sockaddr* from, socklen_t fromLength, const void* message, size_t size, bool acceptAnyId,
                        const MdnsRecordCallback& callback);
// Every record of every section of a message, its questions skipped (any
// number of them), up to the first record that runs past its end; each is
// handed on as an answer record, with no source address.
size_t mdns_message_records(const void* message, size_t size, const MdnsRecordCallback& callback);
// `records` records from `*offset` on, `*offset` moved past those read.
size_t mdns_records_parse(const sockaddr* from, socklen_t fromLength, const void* message, size_t size, size_t* offset,
                          mdns_entry_type entry, size_t records, bool meta, const MdnsRecordCallback& callback);
// The id of the last query sent (0 before the first).
uint16_t mdns_last_query_id();

// Record data.
mdns_string_t mdns_record_parse_ptr(const void* message, size_t size, size_t offset, size_t length, char* buffer,
                                    size_t capacity);
mdns_record_srv_t mdns_record_parse_srv(const void* message, size_t size, size_t offset, size_t length, char* buffer,
                                        size_t capacity);
sockaddr_in* mdns_record_parse_a(const void* message, size_t size, size_t offset, size_t length, sockaddr_in* address);
sockaddr_in6* mdns_record_parse_aaaa(const void* message, size_t size, size_t offset, size_t length,
                                     sockaddr_in6* address);
size_t mdns_record_parse_txt(const void* message, size_t size, size_t offset, size_t length, mdns_record_txt_t* records,
                             size_t capacity);
