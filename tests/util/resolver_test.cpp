// The resolver queries, each against a resolv.conf of the test's own, seen at
// /etc/resolv.conf through a bind mount in the test's private mount namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/isolation.h"
#include "util/resolver.h"
#include "util/scoped_mount.h"

using vantrel::nmos::getNetworkDnsIps;
using vantrel::nmos::getNetworkDomainName;

namespace {

class Resolver : public testing::Test {
protected:
    void SetUp() override {
        // Both would override what the file says.
        unsetenv("LOCALDOMAIN");
        unsetenv("RES_OPTIONS");
        if (access("/etc/resolv.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/resolv.conf to mount over";
    }

    // Every configuration is a new file: glibc reloads when the file it sees changes.
    void useResolvConf(const std::string& text) {
        static int count = 0;
        std::string path = "/tmp/resolv.conf." + std::to_string(++count);
        vantrel_test::writeFile(path, text);
        mount_ = std::make_unique<vantrel_test::ScopedMount>(vantrel_test::ScopedMount::bind(path, "/etc/resolv.conf"));
        ASSERT_TRUE(mount_->ok()) << mount_->error();
    }

    std::unique_ptr<vantrel_test::ScopedMount> mount_;
};

TEST_F(Resolver, SkipsNameServersThatAreNotIpv4) {
    ASSERT_NO_FATAL_FAILURE(
        useResolvConf("# test resolver\n"
                      "search first.example second.example\n"
                      "nameserver 192.0.2.1\n"
                      "nameserver 2001:db8::53\n"
                      "nameserver 198.51.100.7\n"));
    EXPECT_EQ((std::vector<std::string>{"192.0.2.1", "198.51.100.7"}), getNetworkDnsIps());
    EXPECT_EQ("first.example", getNetworkDomainName());
}

TEST_F(Resolver, OnlyIpv6NameServersGiveNone) {
    ASSERT_NO_FATAL_FAILURE(useResolvConf("nameserver 2001:db8::53\nnameserver ::1\n"));
    EXPECT_EQ(std::vector<std::string>{}, getNetworkDnsIps());
}

TEST_F(Resolver, DomainLineIsTheFirstSearchDomain) {
    ASSERT_NO_FATAL_FAILURE(useResolvConf("domain only.example\nnameserver 192.0.2.9\n"));
    EXPECT_EQ("only.example", getNetworkDomainName());
    EXPECT_EQ(std::vector<std::string>{"192.0.2.9"}, getNetworkDnsIps());
}

TEST_F(Resolver, ReadsTheConfigurationAfreshAtEveryCall) {
    ASSERT_NO_FATAL_FAILURE(useResolvConf("search before.example\nnameserver 192.0.2.1\n"));
    ASSERT_EQ("before.example", getNetworkDomainName());
    mount_.reset();
    ASSERT_NO_FATAL_FAILURE(useResolvConf("search after.example\nnameserver 192.0.2.2\n"));
    EXPECT_EQ("after.example", getNetworkDomainName());
    EXPECT_EQ(std::vector<std::string>{"192.0.2.2"}, getNetworkDnsIps());
}

TEST_F(Resolver, NoSearchDomainGivesEmptyText) {
    // Without a search or domain line glibc takes the host name's domain: give
    // this process a host name without one.
    ASSERT_EQ(0, unshare(CLONE_NEWUTS));
    ASSERT_EQ(0, sethostname("vantrel-test", 12));
    ASSERT_NO_FATAL_FAILURE(useResolvConf("nameserver 192.0.2.1\n"));
    EXPECT_EQ("", getNetworkDomainName());
}

}  // namespace
