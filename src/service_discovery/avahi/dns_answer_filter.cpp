// The poll that the discovery thread's avahi-core server runs on: the loop's
// own, with every unicast DNS answer read by the alias loop guard first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>

#include "service_discovery/avahi/alias_loop_guard_internal.h"
#include "service_discovery/mdns/mdns.h"
#include "util/log.h"

namespace vantrel {

namespace {

// A unicast DNS answer is at most this long (UDP).
constexpr size_t kLongestAnswer = 65535;

// A UDP socket not bound to the mDNS port: avahi-core's wide-area socket.
bool isUnicastDnsSocket(int fd) {
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) return false;
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) != MDNS_PORT;
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port) != MDNS_PORT;
    return false;
}

std::string senderText(const sockaddr_storage& from) {
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text, sizeof text);
    else if (from.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

// What avahi-core holds as its watch: the loop's watch and avahi-core's callback.
struct DnsAnswerFilter::FilteredWatch {
    DnsAnswerFilter* filter;
    AvahiWatchCallback callback;
    void* userdata;
    bool checked;  // a unicast DNS socket
    AvahiWatch* loopWatch = nullptr;
};

DnsAnswerFilter::DnsAnswerFilter(const AvahiPoll* loopPoll) : api(), loopPoll(loopPoll) {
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

AvahiWatch* DnsAnswerFilter::watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event,
                                      AvahiWatchCallback callback, void* userdata) noexcept {
    auto* filter = static_cast<DnsAnswerFilter*>(api->userdata);
    FilteredWatch* watch = nullptr;
    try {
        watch = new FilteredWatch{filter, callback, userdata, isUnicastDnsSocket(fd)};
    } catch (const std::exception& error) {
        VTL_ERROR("discovery watch failed: %s\n", error.what());
        return nullptr;
    }
    watch->loopWatch = filter->loopPoll->watch_new(filter->loopPoll, fd, event, onReadable, watch);
    if (!watch->loopWatch) {
        delete watch;
        return nullptr;
    }
    return reinterpret_cast<AvahiWatch*>(watch);
}

void DnsAnswerFilter::watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) noexcept {
    auto* filtered = reinterpret_cast<FilteredWatch*>(watch);
    filtered->filter->loopPoll->watch_update(filtered->loopWatch, event);
}

AvahiWatchEvent DnsAnswerFilter::watchGetEvents(AvahiWatch* watch) noexcept {
    auto* filtered = reinterpret_cast<FilteredWatch*>(watch);
    return filtered->filter->loopPoll->watch_get_events(filtered->loopWatch);
}

void DnsAnswerFilter::watchFree(AvahiWatch* watch) noexcept {
    auto* filtered = reinterpret_cast<FilteredWatch*>(watch);
    filtered->filter->loopPoll->watch_free(filtered->loopWatch);
    delete filtered;
}

AvahiTimeout* DnsAnswerFilter::timeoutNew(const AvahiPoll* api, const struct timeval* tv,
                                          AvahiTimeoutCallback callback, void* userdata) noexcept {
    const AvahiPoll* loopPoll = static_cast<DnsAnswerFilter*>(api->userdata)->loopPoll;
    return loopPoll->timeout_new(loopPoll, tv, callback, userdata);
}

void DnsAnswerFilter::onReadable(AvahiWatch*, int fd, AvahiWatchEvent event, void* self) noexcept {
    auto* watch = static_cast<FilteredWatch*>(self);
    try {
        if (watch->checked && (event & AVAHI_WATCH_IN) && !watch->filter->admitWaitingAnswer(fd)) return;
    } catch (const std::exception& error) {
        VTL_ERROR("DNS answer check failed: %s\n", error.what());
        return;
    }
    // avahi-core may free this watch in its callback: nothing of it is used after.
    watch->callback(reinterpret_cast<AvahiWatch*>(watch), fd, event, watch->userdata);
}

bool DnsAnswerFilter::admitWaitingAnswer(int fd) {
    if (answer.empty()) answer.resize(kLongestAnswer);
    while (true) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t size = recvfrom(fd, answer.data(), answer.size(), MSG_PEEK | MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Nothing there, or an error: avahi-core reads the socket itself and copes.
        if (size < 0) return true;
        if (guard.admit(dnsAliases(answer.data(), static_cast<size_t>(size)), AliasLoopGuard::Clock::now()))
            return true;
        VTL_WARN("Refused a DNS answer from %s: its aliases lead back to themselves\n", senderText(from).c_str());
        recv(fd, answer.data(), 1, MSG_DONTWAIT);  // drops the datagram
    }
}

}  // namespace vantrel
