// The loop's poll with a look at each datagram of chosen sockets before
// avahi-core reads it.
#include "service_discovery/avahi/filtered_poll_internal.h"

#include <netinet/in.h>

#include <cerrno>
#include <exception>

#include "util/log.h"

namespace vantrel {

namespace {

constexpr size_t kLongestDatagram = 65535;

}  // namespace

int boundUdpPort(int fd) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) return -1;
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return -1;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
    return -1;
}

// What avahi-core holds as its watch: the loop's watch and avahi-core's callback.
struct FilteredPoll::FilteredWatch {
    FilteredPoll* owner;
    AvahiWatchCallback callback;
    void* userdata;
    bool filtered;
    AvahiWatch* loopWatch = nullptr;
};

FilteredPoll::FilteredPoll(const AvahiPoll* loopPoll, SocketFilter filtered, DatagramFilter admit)
    : api(), loopPoll(loopPoll), filtered(std::move(filtered)), admit(std::move(admit)) {
    api.userdata = this;
    api.watch_new = watchNew;
    api.watch_update = watchUpdate;
    api.watch_get_events = watchGetEvents;
    api.watch_free = watchFree;
    api.timeout_new = timeoutNew;
    // These work on the loop's own time-out.
    api.timeout_update = loopPoll->timeout_update;
    api.timeout_free = loopPoll->timeout_free;
}

AvahiWatch* FilteredPoll::watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                                   void* userdata) noexcept {
    auto* owner = static_cast<FilteredPoll*>(api->userdata);
    FilteredWatch* watch = nullptr;
    try {
        watch = new FilteredWatch{owner, callback, userdata, owner->filtered(fd)};
    } catch (const std::exception& error) {
        VTL_ERROR("avahi-core watch failed: %s\n", error.what());
        return nullptr;
    }
    watch->loopWatch = owner->loopPoll->watch_new(owner->loopPoll, fd, event, onReadable, watch);
    if (!watch->loopWatch) {
        delete watch;
        return nullptr;
    }
    return reinterpret_cast<AvahiWatch*>(watch);
}

void FilteredPoll::watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) noexcept {
    auto* filtered = reinterpret_cast<FilteredWatch*>(watch);
    filtered->owner->loopPoll->watch_update(filtered->loopWatch, event);
}

AvahiWatchEvent FilteredPoll::watchGetEvents(AvahiWatch* watch) noexcept {
    auto* filtered = reinterpret_cast<FilteredWatch*>(watch);
    return filtered->owner->loopPoll->watch_get_events(filtered->loopWatch);
}

void FilteredPoll::watchFree(AvahiWatch* watch) noexcept {
    auto* filtered = reinterpret_cast<FilteredWatch*>(watch);
    filtered->owner->loopPoll->watch_free(filtered->loopWatch);
    delete filtered;
}

AvahiTimeout* FilteredPoll::timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                                       void* userdata) noexcept {
    const AvahiPoll* loopPoll = static_cast<FilteredPoll*>(api->userdata)->loopPoll;
    return loopPoll->timeout_new(loopPoll, tv, callback, userdata);
}

void FilteredPoll::onReadable(AvahiWatch*, int fd, AvahiWatchEvent event, void* self) noexcept {
    auto* watch = static_cast<FilteredWatch*>(self);
    if (watch->filtered) {
        // avahi-core reads a datagram whatever the event says: it is called
        // only when one that is let through waits first in line.
        try {
            if (!watch->owner->admitWaitingDatagram(fd)) return;
        } catch (const std::exception& error) {
            VTL_ERROR("datagram check failed: %s\n", error.what());
            return;
        }
        event = static_cast<AvahiWatchEvent>(event | AVAHI_WATCH_IN);
    }
    // avahi-core may free this watch in its callback: nothing of it is used after.
    watch->callback(reinterpret_cast<AvahiWatch*>(watch), fd, event, watch->userdata);
}

bool FilteredPoll::admitWaitingDatagram(int fd) {
    if (datagram.empty()) datagram.resize(kLongestDatagram);
    bool errorSeen = false;
    while (true) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t size = recvfrom(fd, datagram.data(), datagram.size(), MSG_PEEK | MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (size < 0) {
            // Nothing waits: were avahi-core to read now, a datagram arriving
            // meanwhile would reach it unseen. A socket error is reported
            // once: after one, look again.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errorSeen) return false;
            errorSeen = true;
            continue;
        }
        // The first in line stays first until read: avahi-core reads this one.
        if (admit(datagram.data(), static_cast<size_t>(size), from)) return true;
        recv(fd, datagram.data(), 1, MSG_DONTWAIT);  // drops the datagram
    }
}

}  // namespace vantrel
