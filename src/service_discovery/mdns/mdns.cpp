// Multicast DNS sockets and the message codec.
#include "service_discovery/mdns/mdns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "util/log.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kClassUnicastResponse = 0x8001;  // IN with the unicast-response bit

// "_services._dns-sd._udp.local" in wire form.
const uint8_t kServicesName[] = {9,   '_', 's', 'e', 'r', 'v', 'i', 'c', 'e', 's', 7,   '_', 'd', 'n', 's',
                                 '-', 's', 'd', 4,   '_', 'u', 'd', 'p', 5,   'l', 'o', 'c', 'a', 'l', 0};
// The meta-query: id 0, flags 0, one question for that name, PTR, class IN
// asking for a unicast response.
struct MetaQuery {
    // Header, name, then two bytes each of type and class: 12 + 30 + 4 = 46.
    uint8_t bytes[kHeaderSize + sizeof kServicesName + 4];
    MetaQuery() : bytes{} {
        // The low byte of the question count, which sits at offset 4 in network byte order.
        bytes[5] = 1;
        std::memcpy(bytes + kHeaderSize, kServicesName, sizeof kServicesName);
        uint8_t* tail = bytes + kHeaderSize + sizeof kServicesName;
        tail[0] = 0;
        tail[1] = MDNS_RECORDTYPE_PTR;
        tail[2] = kClassUnicastResponse >> 8;
        tail[3] = kClassUnicastResponse & 0xff;
    }
};
const MetaQuery kMetaQuery;
static_assert(sizeof kMetaQuery.bytes == 46, "the meta-query is 46 bytes");

// Raised before each query is built, so the first one carries id 1; after 65535 it wraps to 0.
uint16_t gQueryId = 0;  // the discovery thread's only

const uint8_t* bytesOf(const void* message) { return static_cast<const uint8_t*>(message); }

uint16_t read16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

uint32_t read32(const uint8_t* at) {
    // Each byte is widened first: shifted by 24 as a plain int, a top byte of 0x80 or more would
    // not fit.
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

void write16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xff);
}

// Walks one name label by label. Every step is bounded: a label ends inside
// the message, and the name's wire length (labels with their length bytes, plus
// the final zero) stays within MDNS_MAX_NAME_WIRE, so a compression loop ends
// as an invalid name after a bounded number of steps.
class NameWalk {
public:
    NameWalk(const void* message, size_t size, size_t offset) : message(message), size(size), position(offset) {}

    // The next label; false at the end of the name or when it is invalid (valid()).
    bool next(mdns_string_pair_t& label) {
        // Once the walk is done or has failed it stays so, and further calls change nothing.
        if (state != State::Walking) return false;
        const mdns_string_pair_t pair = mdns_get_next_substring(message, size, position);
        if (pair.offset == MDNS_INVALID_POS) return fail();
        // Only the first pointer fixes the end, since the stream continues after its two bytes
        // wherever the name goes on. A five-letter label at 40 followed by a pointer at 46 ends at
        // 48, and later jumps leave that alone.
        if (pair.ref && end == MDNS_INVALID_POS) end = position + 2;
        // An empty label closes the name. If no pointer was followed, the end is the offset just
        // past that zero byte.
        if (pair.length == 0) {
            if (end == MDNS_INVALID_POS) end = pair.offset;
            state = State::Done;
            return false;
        }
        // Counts the length byte too, and the test below adds one for the final zero. As each
        // label adds at least 2, a pointer that leads back into its own name runs into the limit.
        wireLength += pair.length + 1;
        if (wireLength + 1 > MDNS_MAX_NAME_WIRE) return fail();
        // Continues behind the label just found, which after a pointer is at the place it led to.
        position = pair.offset + pair.length;
        label = pair;
        return true;
    }
    // Walks to the end; true when the name is valid.
    bool finish() {
        mdns_string_pair_t label;
        while (next(label)) {
        }
        return valid();
    }
    // False while labels remain, so the name has to be walked to its end before this or endOffset
    // means anything.
    bool valid() const { return state == State::Done; }
    // The offset just past the name in the stream it started in.
    size_t endOffset() const { return end; }

private:
    enum class State { Walking, Done, Invalid };
    bool fail() {
        state = State::Invalid;
        return false;
    }

    const void* message;
    size_t size;
    size_t position;
    size_t end = MDNS_INVALID_POS;
    size_t wireLength = 0;
    State state = State::Walking;
};

// The offset is tested first so that size - offset cannot wrap, and the two values are never
// added, so a huge length cannot overflow.
bool dataInside(size_t size, size_t offset, size_t length) { return offset <= size && length <= size - offset; }

ssize_t receive(int sock, void* buffer, size_t capacity, sockaddr_storage& from, socklen_t& fromLength) {
    // recvfrom reads this as the room available and overwrites it with the address length, so it
    // is set again before each call.
    fromLength = sizeof from;
    return recvfrom(sock, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
}

// The mDNS group of the socket's family.
int sendToGroup(int sock, const void* data, size_t size) {
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return -1;
    sockaddr_storage group{};
    socklen_t groupLength;
    if (local.ss_family == AF_INET6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&group);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(MDNS_PORT);
        inet_pton(AF_INET6, "ff02::fb", &address->sin6_addr);
        groupLength = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&group);
        address->sin_family = AF_INET;
        address->sin_port = htons(MDNS_PORT);
        address->sin_addr.s_addr = htonl((224u << 24) | 251u);
        groupLength = sizeof *address;
    }
    const ssize_t sent = sendto(sock, data, size, 0, reinterpret_cast<sockaddr*>(&group), groupLength);
    return sent == static_cast<ssize_t>(size) ? 0 : -1;
}

struct Header {
    uint16_t id, flags, questions, answers, authorities, additionals;
};

Header readHeader(const uint8_t* message) {
    return {read16(message),     read16(message + 2), read16(message + 4),
            read16(message + 6), read16(message + 8), read16(message + 10)};
}

bool setByteOption(int sock, int level, int name, unsigned char value) {
    return setsockopt(sock, level, name, &value, sizeof value) == 0;
}

}  // namespace

// Returns a socket the caller owns and closes with mdns_socket_close, or -1 with nothing left
// open.
int mdns_socket_open_ipv4(const char* interfaceName, int port) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (sock < 0) return -1;
    if (mdns_socket_setup_ipv4(sock, interfaceName, port) != 0) {
        mdns_socket_close(sock);
        return -1;
    }
    return sock;
}

// On failure the socket stays open, partly configured, and remains the caller's to close.
int mdns_socket_setup_ipv4(int sock, const char* interfaceName, int port) {
    const int one = 1;
    // Both options have to be set before bind, where they let several sockets share the mDNS port.
    // A failure is only reported; if the port really is taken, bind fails below.
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) perror("setsockopt(SO_REUSEADDR) failed");
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) perror("setsockopt(SO_REUSEPORT) failed");

    // Zeroed and filled to at most IFNAMSIZ - 1 characters, so the name stays terminated. A null
    // name becomes empty and fails at the address lookup.
    ifreq request{};
    std::strncpy(request.ifr_name, interfaceName ? interfaceName : "", IFNAMSIZ - 1);
    // Without an address there is nothing to bind to or to join the group on.
    if (ioctl(sock, SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET) {
        VTL_ERROR("Error reading the address of interface: %s\n", request.ifr_name);
        return -1;
    }
    in_addr interfaceAddress;
    std::memcpy(&interfaceAddress, &reinterpret_cast<const sockaddr_in*>(&request.ifr_addr)->sin_addr,
                sizeof interfaceAddress);

    // Being refused here does not end the setup; the socket goes on without being tied to the
    // device.
    if (setsockopt(sock, SOL_SOCKET, SO_BINDTODEVICE, request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ)) != 0)
        perror("setsocketopt(SO_BINDTODEVICE) failed");

    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A fixed port binds to the wildcard address, because on Linux a socket bound to the
    // interface's own address would not receive datagrams sent to the group. Port 0 or below takes
    // a free port on the interface address, where unicast responses arrive.
    if (port >= 1) {
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(port));
    } else {
        local.sin_addr = interfaceAddress;
        local.sin_port = 0;
    }
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        VTL_ERROR("Error binding to interface: %s\n", request.ifr_name);
        return -1;
    }

    // The existing flags are kept and non-blocking mode is added, so the receive functions return
    // 0 when no datagram is waiting and do not stall the thread.
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    if (!setByteOption(sock, IPPROTO_IP, IP_MULTICAST_TTL, 4)) return -1;
    if (!setByteOption(sock, IPPROTO_IP, IP_MULTICAST_LOOP, 1)) return -1;

    char addressText[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &interfaceAddress, addressText, sizeof addressText);
    VTL_TRACE("inet_ntoa ipv4 address detected: %s\n", addressText);
    // Naming the interface by its address joins the group there, and not on whichever interface
    // the routing table would pick.
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl((224u << 24) | 251u);
    membership.imr_interface = interfaceAddress;
    if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) return -1;
    return 0;
}

void mdns_socket_close(int sock) {
    if (sock >= 0) close(sock);
}

// A byte with both top bits set starts a compression pointer; a plain label's length is at most 63
// and has neither.
bool mdns_is_string_ref(uint8_t byte) { return (byte & 0xC0) == 0xC0; }

// Reads the label at offset, following at most one pointer. The returned offset is that of the
// label's text, behind its length byte. Failure is reported by returning the pair as it was
// constructed, which NameWalk recognises by MDNS_INVALID_POS.
mdns_string_pair_t mdns_get_next_substring(const void* message, size_t size, size_t offset) {
    const uint8_t* buffer = bytesOf(message);
    mdns_string_pair_t pair;
    if (offset >= size) return pair;
    bool ref = false;
    if (mdns_is_string_ref(buffer[offset])) {
        // A pointer takes two bytes, and the second may lie outside the message.
        if (size - offset < 2) return pair;
        // The low 14 bits are an offset from the start of the message: 0xC0 0x0C leads to 12, the
        // first byte after the header.
        offset = read16(buffer + offset) & 0x3fff;
        if (offset >= size) return pair;
        ref = true;
    }
    // The offset is below size here, so size - offset - 1 cannot wrap. A length of 0 is valid and
    // marks the end of the name.
    const size_t length = buffer[offset];
    // 0x40 to 0xbf are reserved label types; a pointer here would be a second one in a row.
    if (length > 63 || size - offset - 1 < length) return pair;
    pair.offset = offset + 1;
    pair.length = length;
    pair.ref = ref;
    return pair;
}

// Moves the offset past the name only on success; after a failure it still points at the name's
// start.
bool mdns_string_skip(const void* message, size_t size, size_t* offset) {
    NameWalk walk(message, size, *offset);
    if (!walk.finish()) return false;
    *offset = walk.endOffset();
    return true;
}

// Compares label by label, so a compressed name equals the same name written out. Letter case is
// ignored. Both offsets move past their names only when the names are equal.
bool mdns_string_equal(const void* message1, size_t size1, size_t* offset1, const void* message2, size_t size2,
                       size_t* offset2) {
    NameWalk walk1(message1, size1, *offset1);
    NameWalk walk2(message2, size2, *offset2);
    const char* text1 = static_cast<const char*>(message1);
    const char* text2 = static_cast<const char*>(message2);
    while (true) {
        mdns_string_pair_t label1, label2;
        const bool more1 = walk1.next(label1);
        const bool more2 = walk2.next(label2);
        // One name ended or turned out invalid before the other.
        if (more1 != more2) return false;
        if (!more1) break;
        if (label1.length != label2.length ||
            strncasecmp(text1 + label1.offset, text2 + label2.offset, label1.length) != 0)
            return false;
    }
    // Two names that break off at the same label also leave the loop together; they do not count
    // as equal.
    if (!walk1.valid() || !walk2.valid()) return false;
    *offset1 = walk1.endOffset();
    *offset2 = walk2.endOffset();
    return true;
}

// Writes the name with a dot after every label, so the labels "a" and "local" give "a.local." with
// 8 characters. The text is not terminated and is cut at capacity. An invalid name gives length 0
// and leaves the offset alone.
mdns_string_t mdns_string_extract(const void* message, size_t size, size_t* offset, char* buffer, size_t capacity) {
    NameWalk walk(message, size, *offset);
    const char* text = static_cast<const char*>(message);
    size_t written = 0;
    mdns_string_pair_t label;
    while (walk.next(label)) {
        // The written count never exceeds capacity, so the subtraction cannot wrap. Once the
        // buffer is full the copies are empty, but the walk goes on to find the name's end.
        const size_t copy = std::min(label.length, capacity - written);
        std::memcpy(buffer + written, text + label.offset, copy);
        written += copy;
        if (written < capacity) buffer[written++] = '.';
    }
    if (!walk.valid()) return {buffer, 0};
    *offset = walk.endOffset();
    return {buffer, written};
}

size_t mdns_string_find(const char* text, size_t length, char character, size_t start) {
    for (size_t at = start; at < length; ++at)
        if (text[at] == character) return at;
    return MDNS_INVALID_POS;
}

// Turns dotted text into wire form and returns the position just past it, or null when it does not
// fit or a label is empty or longer than 63. "_http._tcp" becomes 5 _http 4 _tcp 0, which is 12
// bytes; a final dot gives the same bytes.
void* mdns_string_make(void* buffer, size_t capacity, const char* name, size_t length) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t used = 0;
    size_t start = 0;
    while (start < length) {
        size_t dot = mdns_string_find(name, length, '.', start);
        if (dot == MDNS_INVALID_POS) dot = length;
        const size_t part = dot - start;
        // One byte more than the label is needed for its length byte. An empty part comes from a
        // leading or doubled dot.
        if (part == 0 || part > 63 || capacity - used < part + 1) return nullptr;
        out[used++] = static_cast<uint8_t>(part);
        std::memcpy(out + used, name + start, part);
        used += part;
        // After the last label this lies beyond the length, which ends the loop.
        start = dot + 1;
    }
    if (capacity - used < 1) return nullptr;
    out[used++] = 0;
    return out + used;
}

uint16_t mdns_last_query_id() { return gQueryId; }

int mdns_discovery_send(int sock) { return sendToGroup(sock, kMetaQuery.bytes, sizeof kMetaQuery.bytes); }

size_t mdns_discovery_recv(int sock, void* buffer, size_t capacity, const MdnsRecordCallback& callback) {
    sockaddr_storage from;
    socklen_t fromLength;
    const ssize_t received = receive(sock, buffer, capacity, from, fromLength);
    // Covers an error, nothing waiting and an empty datagram alike.
    if (received <= 0) return 0;
    return mdns_discovery_parse(reinterpret_cast<const sockaddr*>(&from), fromLength, buffer,
                                static_cast<size_t>(received), callback);
}

// Accepts only responses to the meta-query and returns the number of records handed to the
// callback. The source address and the message are passed through to it, with offsets into the
// whole message so that compressed names can be followed.
size_t mdns_discovery_parse(const sockaddr* source, socklen_t fromLength, const void* data, size_t size,
                            const MdnsRecordCallback& callback) {
    if (size < kHeaderSize) return 0;
    const uint8_t* message = bytesOf(data);
    const Header header = readHeader(message);
    // The meta-query was sent with id 0, so its response carries 0 as well. The flags must be
    // exactly those of an authoritative response without an error.
    if (header.id != 0 || header.flags != 0x8400 || header.questions > 1) return 0;

    size_t offset = kHeaderSize;
    if (header.questions == 1) {
        // The comparison needs an offset it can move for its second name too; here it starts at 0
        // and is not used afterwards.
        size_t nameOffset = 0;
        if (!mdns_string_equal(message, size, &offset, kServicesName, sizeof kServicesName, &nameOffset)) return 0;
        if (size - offset < 4) return 0;
        const uint16_t type = read16(message + offset);
        // The top bit is the unicast-response flag and not part of the class, so 0x8001 and 0x0001
        // both pass as class IN.
        const uint16_t rclass = read16(message + offset + 2) & 0x7fff;
        offset += 4;
        if (type != MDNS_RECORDTYPE_PTR || rclass != 1) return 0;
    }

    size_t records = 0;
    bool callbacks = true;
    for (size_t i = 0; i < header.answers; ++i) {
        // Kept because the comparison moves offset past the owner name, while the callback also
        // gets the place where that name starts.
        const size_t ownerOffset = offset;
        size_t nameOffset = 0;
        if (!mdns_string_equal(message, size, &offset, kServicesName, sizeof kServicesName, &nameOffset)) return 0;
        // Behind the owner name come 10 fixed bytes: type 2, class 2, time to live 4 and data
        // length 2.
        if (size - offset < 10) return records;
        const uint16_t type = read16(message + offset);
        const uint16_t rclass = read16(message + offset + 2);
        const uint32_t ttl = read32(message + offset + 4);
        const size_t length = read16(message + offset + 8);
        offset += 10;
        if (!dataInside(size, offset, length)) return records;
        // A nonzero return from the callback ends the reports for this section. The walk still
        // goes on, because offset has to reach the start of the next section.
        if (callbacks) {
            ++records;
            callbacks = callback(source, fromLength, MDNS_ENTRYTYPE_ANSWER, type, rclass, ttl, message, size,
                                 ownerOffset, offset, length, true) == 0;
        }
        offset += length;
    }
    // The sections follow one another in the message, so these calls have to keep this order and
    // share the offset.
    records += mdns_records_parse(source, fromLength, message, size, &offset, MDNS_ENTRYTYPE_AUTHORITY,
                                  header.authorities, true, callback);
    records += mdns_records_parse(source, fromLength, message, size, &offset, MDNS_ENTRYTYPE_ADDITIONAL,
                                  header.additionals, true, callback);
    return records;
}

int mdns_query_send(int sock, mdns_record_type type, const char* name, size_t length, void* buffer, size_t capacity) {
    if (capacity < length + 17) return -1;
    ++gQueryId;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, kHeaderSize);
    write16(out, gQueryId);
    write16(out + 4, 1);
    auto* end = static_cast<uint8_t*>(mdns_string_make(out + kHeaderSize, capacity - 17, name, length));
    if (!end) return -1;
    write16(end, static_cast<uint16_t>(type));
    write16(end + 2, kClassUnicastResponse);
    end += 4;
    return sendToGroup(sock, out, static_cast<size_t>(end - out));
}

size_t mdns_query_recv(int sock, void* buffer, size_t capacity, bool acceptAnyId, const MdnsRecordCallback& callback) {
    sockaddr_storage from;
    socklen_t fromLength;
    const ssize_t received = receive(sock, buffer, capacity, from, fromLength);
    if (received <= 0) return 0;
    return mdns_query_parse(reinterpret_cast<const sockaddr*>(&from), fromLength, buffer, static_cast<size_t>(received),
                            acceptAnyId, callback);
}

size_t mdns_query_parse(const sockaddr* source, socklen_t fromLength, const void* data, size_t size, bool acceptAnyId,
                        const MdnsRecordCallback& callback) {
    if (size < kHeaderSize) return 0;
    const uint8_t* message = bytesOf(data);
    const Header header = readHeader(message);
    if (header.questions > 1) return 0;
    if (!acceptAnyId && header.id != gQueryId && header.additionals == 0) return 0;

    size_t offset = kHeaderSize;
    if (header.questions == 1) {
        if (!mdns_string_skip(message, size, &offset) || size - offset < 4) return 0;
        offset += 4;
    }
    size_t records = mdns_records_parse(source, fromLength, message, size, &offset, MDNS_ENTRYTYPE_ANSWER,
                                        header.answers, false, callback);
    records += mdns_records_parse(source, fromLength, message, size, &offset, MDNS_ENTRYTYPE_AUTHORITY,
                                  header.authorities, false, callback);
    records += mdns_records_parse(source, fromLength, message, size, &offset, MDNS_ENTRYTYPE_ADDITIONAL,
                                  header.additionals, false, callback);
    return records;
}

size_t mdns_message_records(const void* data, size_t size, const MdnsRecordCallback& callback) {
    if (size < kHeaderSize) return 0;
    const Header header = readHeader(bytesOf(data));
    size_t offset = kHeaderSize;
    for (uint16_t question = header.questions; question > 0; --question) {
        if (!mdns_string_skip(data, size, &offset) || size - offset < 4) return 0;
        offset += 4;
    }
    const size_t records = size_t(header.answers) + header.authorities + header.additionals;
    return mdns_records_parse(nullptr, 0, data, size, &offset, MDNS_ENTRYTYPE_ANSWER, records, false, callback);
}

size_t mdns_records_parse(const sockaddr* from, socklen_t fromLength, const void* message, size_t size, size_t* offset,
                          mdns_entry_type entry, size_t records, bool meta, const MdnsRecordCallback& callback) {
    const uint8_t* data = bytesOf(message);
    size_t parsed = 0;
    bool callbacks = true;
    for (size_t i = 0; i < records; ++i) {
        const size_t ownerOffset = *offset;
        size_t at = ownerOffset;
        bool inside = mdns_string_skip(message, size, &at) && size - at >= 10;
        const size_t length = inside ? read16(data + at + 8) : 0;
        inside = inside && dataInside(size, at + 10, length);
        if (!inside) {
            *offset = size;  // a bad record ends the message: later sections find nothing
            return parsed;
        }
        const uint16_t type = read16(data + at);
        const uint16_t rclass = read16(data + at + 2);
        const uint32_t ttl = read32(data + at + 4);
        at += 10;
        if (callbacks) {
            ++parsed;
            callbacks =
                callback(from, fromLength, entry, type, rclass, ttl, message, size, ownerOffset, at, length, meta) == 0;
        }
        *offset = at + length;
    }
    return parsed;
}

mdns_string_t mdns_record_parse_ptr(const void* message, size_t size, size_t offset, size_t length, char* buffer,
                                    size_t capacity) {
    // Two bytes is the size of a lone compression pointer. The whole message is passed on below,
    // since such a pointer leads outside the record's own data.
    if (!dataInside(size, offset, length) || length < 2) return {buffer, 0};
    return mdns_string_extract(message, size, &offset, buffer, capacity);
}

mdns_record_srv_t mdns_record_parse_srv(const void* message, size_t size, size_t offset, size_t length, char* buffer,
                                        size_t capacity) {
    mdns_record_srv_t srv;
    srv.name = {buffer, 0};
    // Priority, weight and port take 6 bytes, and the target name at least 2 more. On failure the
    // name is empty.
    if (!dataInside(size, offset, length) || length < 8) return srv;
    const uint8_t* data = bytesOf(message) + offset;
    srv.priority = read16(data);
    srv.weight = read16(data + 2);
    srv.port = read16(data + 4);
    size_t nameOffset = offset + 6;
    srv.name = mdns_string_extract(message, size, &nameOffset, buffer, capacity);
    return srv;
}

sockaddr_in* mdns_record_parse_a(const void* message, size_t size, size_t offset, size_t length, sockaddr_in* address) {
    // Cleared first, so a record that does not fit leaves the family at 0. The return value is the
    // caller's own pointer in either case, so the family is what tells failure.
    std::memset(address, 0, sizeof *address);
    if (!dataInside(size, offset, length) || length != 4) return address;
    address->sin_family = AF_INET;
    // The record holds the address in network byte order, as sockaddr_in does, so the bytes are
    // copied unchanged. The port stays 0.
    std::memcpy(&address->sin_addr, bytesOf(message) + offset, 4);
    return address;
}

sockaddr_in6* mdns_record_parse_aaaa(const void* message, size_t size, size_t offset, size_t length,
                                     sockaddr_in6* address) {
    std::memset(address, 0, sizeof *address);
    // As with the IPv4 form, a record of the wrong size returns the cleared address with family 0.
    if (!dataInside(size, offset, length) || length != 16) return address;
    address->sin6_family = AF_INET6;
    std::memcpy(&address->sin6_addr, bytesOf(message) + offset, 16);
    return address;
}

size_t mdns_record_parse_txt(const void* message, size_t size, size_t offset, size_t length, mdns_record_txt_t* records,
                             size_t capacity) {
    if (offset > size) return 0;
    const char* text = static_cast<const char*>(message);
    const size_t end = offset + std::min(length, size - offset);
    size_t parsed = 0;
    while (offset < end && parsed < capacity) {
        const size_t stringLength = static_cast<uint8_t>(text[offset++]);
        if (stringLength > end - offset) break;
        const char* string = text + offset;
        offset += stringLength;
        if (stringLength == 0 || string[0] == '=') continue;
        size_t separator = stringLength;
        bool printable = true;
        for (size_t i = 0; i < stringLength && string[i] != '='; ++i) {
            printable = printable && string[i] >= 0x20 && string[i] <= 0x7e;
            separator = i + 1;
        }
        if (!printable) continue;
        mdns_record_txt_t& record = records[parsed++];
        record.key = {string, separator};
        if (separator < stringLength)
            record.value = {string + separator + 1, stringLength - separator - 1};
        else
            record.value = {string + stringLength, 0};
    }
    return parsed;
}
