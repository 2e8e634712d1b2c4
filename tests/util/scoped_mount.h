// A mount that lasts for one test, inside the test process's private mount
// namespace: a tiny tmpfs (to fill a disk) or a bind mount (to put a file of the
// test's own over a system file). Unmounted when it goes out of scope.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vantrel_test {

class ScopedMount {
public:
    // A tmpfs at `directory` (created when missing) with mount options such as "size=16k".
    static ScopedMount tmpfs(const std::string& directory, const std::string& options) {
        mkdir(directory.c_str(), 0755);
        int result = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str());
        return ScopedMount(directory, result == 0 ? 0 : errno);
    }
    // `source` seen at `target` (both must exist).
    static ScopedMount bind(const std::string& source, const std::string& target) {
        int result = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr);
        return ScopedMount(target, result == 0 ? 0 : errno);
    }

    ScopedMount(ScopedMount&& other) noexcept : target_(other.target_), error_(other.error_) { other.target_.clear(); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    ~ScopedMount() {
        if (!target_.empty() && error_.empty()) umount2(target_.c_str(), MNT_DETACH);
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }  // why the mount failed

private:
    ScopedMount(const std::string& target, int error)
        : target_(target), error_(error == 0 ? "" : target + ": " + std::strerror(error)) {}

    std::string target_;
    std::string error_;
};

}  // namespace vantrel_test
