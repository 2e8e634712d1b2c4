#include "support/isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace vantrel_test {

const char* const kConfigDir = "/var/opt/vantrel/config/json/";

namespace {

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "test isolation: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void mountTmpfs(const char* where) {
    if (mount("tmpfs", where, "tmpfs", 0, "mode=0755") != 0) fatal(where);
}

}  // namespace

void isolateProcess() {
    if (unshare(CLONE_NEWNS) != 0) fatal("unshare(CLONE_NEWNS) (tests need root)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fatal("make / private");
    mountTmpfs("/var/opt");
    mountTmpfs("/tmp");
    if (system("mkdir -p /var/opt/vantrel/config && cp -r '" VANTREL_SOURCE_DIR "/config/json' /var/opt/vantrel/config/") != 0)
        fatal("copy config/json");
    // Whatever a test serves or sends stays inside its own network.
    if (!enterPrivateNetwork()) fatal("private network namespace");
}

bool enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

void writeFile(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty()) {
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str())) << dir;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << path;
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

bool isUuidText(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace vantrel_test
