// An AvahiPoll for an avahi-core server that hands everything to a loop's own
// poll, except that the watches of chosen UDP sockets first look at each
// datagram waiting there: one that is refused is dropped unread by
// avahi-core, which reads such a socket only when a datagram let through
// waits first in line. The discovery server refuses unicast DNS answers with
// alias loops; the advertiser's server, the echoes of its own announcements.
// Everything here runs on the loop's thread.
#pragma once

#include <avahi-common/watch.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel {

// The port a UDP socket is bound to; -1 for any other socket.
int boundUdpPort(int fd);

class FilteredPoll {
public:
    // Whether the datagrams of socket `fd` are looked at (asked once, when avahi-core watches it).
    using SocketFilter = std::function<bool(int fd)>;
    // Whether the datagram (as much of it as fits 64 KiB) is let through.
    using DatagramFilter = std::function<bool(const uint8_t* datagram, size_t size, const sockaddr_storage& from)>;

    FilteredPoll(const AvahiPoll* loopPoll, SocketFilter filtered, DatagramFilter admit);
    FilteredPoll(const FilteredPoll&) = delete;
    FilteredPoll& operator=(const FilteredPoll&) = delete;

    // The poll to give avahi_server_new; valid while this object lives, which
    // must be longer than the server's.
    const AvahiPoll* poll() const { return &api; }

private:
    struct FilteredWatch;
    static AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                void* userdata) noexcept;
    static void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) noexcept;
    static AvahiWatchEvent watchGetEvents(AvahiWatch* watch) noexcept;
    static void watchFree(AvahiWatch* watch) noexcept;
    static AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                    void* userdata) noexcept;
    static void onReadable(AvahiWatch* watch, int fd, AvahiWatchEvent event, void* self) noexcept;
    // Drops the waiting datagrams that are refused; true when one that is let
    // through waits first in line, false when none waits.
    bool admitWaitingDatagram(int fd);

    AvahiPoll api;  // its userdata is this object
    const AvahiPoll* const loopPoll;
    const SocketFilter filtered;
    const DatagramFilter admit;
    std::vector<uint8_t> datagram;  // the one looked at, made when first needed
};

}  // namespace vantrel
