// Telling the advertiser's stale echoes from other responses.
#include "service_advertiser/service_advertiser/stale_echo_internal.h"

#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstring>

#include "service_discovery/mdns/mdns.h"

namespace vantrel {

namespace {

// Decides whether a datagram is this host's own outdated TXT record. isStaleEcho checks the
// header, walks the records for a TXT under the given owner and compares text forms; only a
// mismatch leads to the check of the sender's address. A short datagram or a failed address lookup
// yields false, so the datagram is kept.
constexpr size_t kHeaderSize = 12;
constexpr uint16_t kResponseFlag = 0x8000;

bool isLocalAddress(const sockaddr_storage& from) {
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) return false;
    bool local = false;
    for (const ifaddrs* entry = addresses; entry && !local; entry = entry->ifa_next) {
        // An interface may have no address, and the casts below are valid only when the families
        // match. Ports are not compared.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != from.ss_family) continue;
        if (from.ss_family == AF_INET)
            local = std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                                &reinterpret_cast<const sockaddr_in&>(from).sin_addr, sizeof(in_addr)) == 0;
        else if (from.ss_family == AF_INET6)
            local = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                                &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, sizeof(in6_addr)) == 0;
    }
    freeifaddrs(addresses);
    return local;
}

std::string txtText(const uint8_t* data, size_t length) {
    AvahiStringList* strings = nullptr;
    // Data that cannot be parsed gives an empty text, which differs from a non-empty current
    // record and so counts as stale.
    if (avahi_string_list_parse(data, length, &strings) != 0) return "";
    char* text = avahi_string_list_to_string(strings);
    const std::string copy = text ? text : "";
    avahi_free(text);
    avahi_string_list_free(strings);
    return copy;
}

}  // namespace

bool isStaleEcho(const uint8_t* datagram, size_t size, const sockaddr_storage& from, const std::string& txtOwner,
                 const std::string& currentTxt) {
    // The size check comes first because byte 2 is read next. A byte of 0x84 gives 0x8400, whose
    // top bit marks a response; 0x00 marks a query.
    if (size < kHeaderSize || !((datagram[2] << 8) & kResponseFlag)) return false;
    bool stale = false;
    mdns_message_records(
        datagram, size,
        [&](const sockaddr*, socklen_t, mdns_entry_type, uint16_t rtype, uint16_t, uint32_t, const void* message,
            size_t messageSize, size_t nameOffset, size_t dataOffset, size_t dataLength, bool) {
            if (rtype != MDNS_RECORDTYPE_TXT) return 0;
            char owner[MDNS_MAX_NAME_WIRE + 1];
            const mdns_string_t name = mdns_string_extract(message, messageSize, &nameOffset, owner, sizeof owner);
            // Lengths must agree first: strncasecmp looks at name.length characters only, so a
            // shorter name could match as a prefix.
            if (name.length != txtOwner.size() || strncasecmp(name.str, txtOwner.data(), name.length) != 0) return 0;
            stale = txtText(static_cast<const uint8_t*>(message) + dataOffset, dataLength) != currentTxt;
            return stale ? 1 : 0;
        });
    // A differing record from another host is a real conflict, which the server must see.
    return stale && isLocalAddress(from);
}

}  // namespace vantrel
