// Two avahi-core servers made at once, as discovery and the advertiser make
// theirs, both get the mDNS socket. The window in which one server holds the
// port without yet sharing it is widened here: this program's bind() lingers
// after binding the mDNS port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <avahi-common/simple-watch.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "service_discovery/avahi/server_creation.h"

namespace {

std::atomic<bool> lingerAfterMdnsBind{false};
std::atomic<int> lingeredBinds{0};

}  // namespace

// Takes the place of the C library's bind() for avahi-core.
extern "C" int bind(int fd, const sockaddr* address, socklen_t length) {
    const int result = static_cast<int>(syscall(SYS_bind, fd, address, length));
    if (result == 0 && lingerAfterMdnsBind && address->sa_family == AF_INET &&
        ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) == 5353) {
        ++lingeredBinds;
        usleep(100 * 1000);
    }
    return result;
}

namespace {

TEST(ServerCreation, TwoServersMadeAtOnceBothGetTheMdnsSocket) {
    lingerAfterMdnsBind = true;
    AvahiSimplePoll* polls[2] = {avahi_simple_poll_new(), avahi_simple_poll_new()};
    AvahiServer* servers[2] = {nullptr, nullptr};
    int errors[2] = {0, 0};
    std::atomic<int> ready{0};
    auto make = [&](int i) {
        AvahiServerConfig settings;
        avahi_server_config_init(&settings);
        settings.use_ipv6 = 0;
        settings.publish_hinfo = settings.publish_addresses = settings.publish_workstation = 0;
        settings.publish_domain = 0;
        ++ready;
        while (ready < 2) std::this_thread::yield();
        servers[i] =
            vantrel::newServerOneAtATime(avahi_simple_poll_get(polls[i]), &settings, nullptr, nullptr, &errors[i]);
        avahi_server_config_free(&settings);
    };
    std::thread first(make, 0);
    std::thread second(make, 1);
    first.join();
    second.join();
    lingerAfterMdnsBind = false;
    EXPECT_EQ(2, lingeredBinds.load());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(nullptr, servers[i]) << "server " << i << ": error " << errors[i];
        if (servers[i]) avahi_server_free(servers[i]);
        avahi_simple_poll_free(polls[i]);
    }
}

}  // namespace
