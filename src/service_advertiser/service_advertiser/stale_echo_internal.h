// avahi-core hears its own multicast. A response it had already sent or
// scheduled when the TXT record was updated in place (an announcement, or an
// answer to a peer's query) comes back after the update carrying the old
// record, which avahi-core takes for another host's conflicting record: it
// would probe the TXT record again, and not answer for it meanwhile. The
// advertiser's server therefore drops such stale echoes of itself unread.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// An mDNS response from one of this host's addresses that carries a TXT
// record of `txtOwner` (the instance's full name, ending in "."; names compare
// without regard to ASCII case) other than `currentTxt` (its text form,
// avahi_string_list_to_string).
bool isStaleEcho(const uint8_t* datagram, size_t size, const sockaddr_storage& from, const std::string& txtOwner,
                 const std::string& currentTxt);

}  // namespace vantrel
