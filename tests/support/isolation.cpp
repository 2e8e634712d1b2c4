/*
 * Moves the calling process into its own mount and network namespaces, and gives tests small file
 * and text helpers. isolateProcess depends on its order: the namespace comes first, then /var,
 * then the mounts and files that lie on top of it. A failed setup step ends the process with
 * status 2, while writeFile reports through gtest.
 */
#include "support/isolation.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel_test {

const char* const kConfigDir = "/var/opt/vantrel/config/json/";

namespace {

// Filled by mountPrivateTmpfs as it binds. A tree under /var/opt is bound again when that gets its
// own mount, so its path appears twice.
std::vector<std::string> gBoundTrees;

// Prints errno, so call it straight after the call that failed, before anything else can change
// the value.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "test isolation: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// The character after the prefix must be a slash, so "/tmp/a" is under "/tmp" but "/tmpfiles" is
// not. `directory` must not end in a slash.
bool isUnder(const std::string& path, const std::string& directory) {
    return path.compare(0, directory.size(), directory) == 0 &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

void makeDirectories(const std::string& path) {
    // For "/tmp/a/b" this makes "/tmp", "/tmp/a" and "/tmp/a/b". The search starts at 1 to skip
    // the root, and the last round, with no slash left, takes the whole path.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) fatal(prefix.c_str());
        if (slash == std::string::npos) return;
    }
}

// Mounts a private tmpfs over `where`. The trees the tests read or run from
// (source, build, schemas) stay visible at their own paths when they lie
// under it, as they do in a clone under /tmp: each is held open before the
// mount and bound back in after it.
void mountPrivateTmpfs(const char* where) {
    std::vector<std::pair<std::string, int>> kept;
    for (const char* tree : {VANTREL_SOURCE_DIR, VANTREL_BINARY_DIR, VANTREL_SCHEMA_DIR}) {
        char real[PATH_MAX];
        if (!realpath(tree, real) || !isUnder(real, where)) continue;
        bool covered = false;
        // A tree inside one already kept, such as a build folder in the source folder, comes back
        // with it and needs no bind of its own.
        for (const auto& other : kept) covered = covered || isUnder(real, other.first);
        if (covered) continue;
        // The descriptor keeps the directory reachable once the tmpfs hides its path; the bind
        // below gets to it through /proc/self/fd.
        int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fatal(real);
        kept.emplace_back(real, fd);
    }
    if (mount("tmpfs", where, "tmpfs", 0, "mode=0755") != 0) fatal(where);
    for (const auto& [path, fd] : kept) {
        makeDirectories(path);
        std::string held = "/proc/self/fd/" + std::to_string(fd);
        if (mount(held.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fatal(path.c_str());
        close(fd);
        gBoundTrees.push_back(path);
    }
}

// A private, empty /var with the machine's top-level layout: the same links
// ("run" to /run and the like) and empty directories of the same modes.
void mountPrivateVar() {
    struct Entry {
        std::string name;
        std::string link;  // empty for a directory
        mode_t mode = 0755;
    };
    // The layout is collected before the mount, because afterwards the machine's /var can no
    // longer be read by path.
    std::vector<Entry> layout;
    if (DIR* dir = opendir("/var")) {
        while (dirent* found = readdir(dir)) {
            Entry entry{found->d_name, "", 0755};
            if (entry.name == "." || entry.name == "..") continue;
            const std::string path = "/var/" + entry.name;
            struct stat status;
            // lstat looks at a link itself; stat would follow it and a link to a directory would
            // be rebuilt as a plain directory.
            if (lstat(path.c_str(), &status) != 0) continue;
            if (S_ISLNK(status.st_mode)) {
                char target[PATH_MAX];
                ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
                if (length <= 0) continue;
                entry.link.assign(target, static_cast<size_t>(length));
            } else if (S_ISDIR(status.st_mode)) {
                // The mask keeps the sticky and set-id bits, so a 01777 directory stays 01777.
                entry.mode = status.st_mode & 07777;
            } else {
                continue;
            }
            layout.push_back(entry);
        }
        closedir(dir);
    }
    mountPrivateTmpfs("/var");
    for (const Entry& entry : layout) {
        const std::string path = "/var/" + entry.name;
        if (!entry.link.empty()) {
            if (symlink(entry.link.c_str(), path.c_str()) != 0 && errno != EEXIST) fatal(path.c_str());
        } else if (mkdir(path.c_str(), entry.mode) == 0) {
            chmod(path.c_str(), entry.mode);  // past the umask
        } else if (errno != EEXIST) {
            fatal(path.c_str());
        }
    }
}

}  // namespace

void isolateProcess() {
    if (unshare(CLONE_NEWNS) != 0) fatal("unshare(CLONE_NEWNS) (tests need root)");
    // Where / is a shared mount, the mounts below would otherwise spread to the machine's own
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fatal("make / private");
    // The library writes straight under /var too (receivers' transport files).
    mountPrivateVar();
    // Has to follow mountPrivateVar, whose tmpfs over /var would hide anything mounted here
    // earlier.
    mountPrivateTmpfs("/var/opt");
    mountPrivateTmpfs("/tmp");
    // Tests change this copy, not the project's files. The source is still readable here even
    // under /tmp, since it was bound back in.
    if (system("mkdir -p /var/opt/vantrel/config && cp -r '" VANTREL_SOURCE_DIR
               "/config/json' /var/opt/vantrel/config/") != 0)
        fatal("copy config/json");
    // Whatever a test serves or sends stays inside its own network.
    if (!enterPrivateNetwork()) fatal("private network namespace");
}

const std::vector<std::string>& treesBoundIn() { return gBoundTrees; }

bool enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // Loopback starts down in a new network namespace. The flags are read first so that setting
    // IFF_UP keeps the others.
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

void writeFile(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty()) {
        // A failed ASSERT returns from this function only; the calling test goes on with the
        // failure recorded.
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
        // The dashes of the 8-4-4-4-12 form stand at these indexes. Version and variant digits are
        // not checked.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace vantrel_test
