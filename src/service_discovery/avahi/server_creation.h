// avahi-core servers of this process made one at a time.
//
// A new server binds the mDNS port and only then allows others to share it;
// a second server binding in between is refused, and without its socket it
// cannot work at all ("No suitable network protocol available"). Discovery
// and the advertiser make their servers on threads of their own, so each
// goes through here.
#pragma once

#include <avahi-core/core.h>

namespace vantrel {

// avahi_server_new, under a process-wide lock.
AvahiServer* newServerOneAtATime(const AvahiPoll* poll, const AvahiServerConfig* config, AvahiServerCallback callback,
                                 void* userdata, int* error);

}  // namespace vantrel
