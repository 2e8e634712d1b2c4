// Whole-file reading (POSIX), writing in place (stdio), replacing by a new
// file renamed over the old one (POSIX), and removing the new files that a
// replace cut short by the process's death left behind. Failures are results (null or
// false); only the in-place writers print, and only when they cannot open the
// file.
#include "util/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace vantrel {
namespace nmos {

namespace {

// The whole regular file at `path`, opened with `extraFlags` besides the
// read-only ones.
char* readRegularFile(const char* path, size_t* size, int extraFlags) {
    if (size) *size = 0;
    if (!path) return nullptr;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. Only a regular file
    // has a size the read can be held to (a directory opens, then fails to read).
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
    if (fd < 0) return nullptr;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    size_t length = static_cast<size_t>(status.st_size);
    char* buffer = static_cast<char*>(std::malloc(length + 1));
    if (!buffer) {
        close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, buffer + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a read error, or the file shrank meanwhile
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != length) {
        std::free(buffer);
        return nullptr;
    }
    buffer[length] = '\0';
    if (size) *size = length;
    return buffer;
}

}  // namespace

char* read_file_to_memory(const char* path, size_t* size) { return readRegularFile(path, size, 0); }

char* read_file_to_memory(const char* path) { return read_file_to_memory(path, nullptr); }

char* read_file_to_memory_no_follow(const char* path) { return readRegularFile(path, nullptr, O_NOFOLLOW); }

namespace {

bool writeFile(const char* path, const char* mode, const void* bytes, size_t count) {
    FILE* file = path ? std::fopen(path, mode) : nullptr;
    if (!file) {
        std::printf("\nUnable to open %s for writing\n", path ? path : "(null)");
        return false;
    }
    size_t written = count ? std::fwrite(bytes, 1, count, file) : 0;
    // fclose flushes what stdio still buffers; a full disk often shows only there.
    bool closed = std::fclose(file) == 0;
    return written == count && closed;
}

}  // namespace

bool write_text_file(const char* path, const char* text, size_t count) { return writeFile(path, "w+", text, count); }

bool write_binary_file(const char* path, const void* bytes, size_t count) {
    return writeFile(path, "wb", bytes, count);
}

namespace {

bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// The directory part of `path` ("." when it has none), for syncing the rename.
std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A temporary file's name: the file's own, this mark, kTemporaryDigits
// lower-case hex digits.
constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryDigits = 16;

// Creates a new file beside `path` under a random name ("<path>.tmp-" and 16
// hex digits): made here and now (O_EXCL, never through a link), so it can be
// neither a link planted in the directory nor another's file.
int createTemporaryBeside(const std::string& path, std::string& temporary) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        char suffix[2 * sizeof random + 1];
        for (size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        temporary = path + kTemporaryMark + suffix;
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool replace_file(const char* path, const void* bytes, size_t count) {
    if (!path || !*path) {
        errno = EINVAL;
        return false;
    }
    std::string temporary;
    int fd = createTemporaryBeside(path, temporary);
    if (fd < 0) return false;
    // A replaced file keeps its permissions, as one rewritten in place would;
    // a link at `path` lends the new file nothing.
    struct stat old;
    if (lstat(path, &old) == 0 && S_ISREG(old.st_mode)) (void)fchmod(fd, old.st_mode & 07777);
    bool ok = writeAll(fd, static_cast<const char*>(bytes), count);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path) == 0;
    if (!ok) {
        const int cause = errno;
        unlink(temporary.c_str());
        errno = cause;
        return false;
    }
    // Makes the rename itself durable. The new file is already complete and in
    // place, so a failure here is not one of the write.
    int directory = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)fsync(directory);
        close(directory);
    }
    return true;
}

namespace {

// Whether `entry` is a temporary file's name of one of `names`.
bool isTemporaryOf(const std::string& entry, const std::set<std::string>& names) {
    const size_t mark = entry.rfind(kTemporaryMark);
    if (mark == std::string::npos || entry.size() != mark + std::strlen(kTemporaryMark) + kTemporaryDigits)
        return false;
    for (size_t i = entry.size() - kTemporaryDigits; i < entry.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])) || std::isupper(static_cast<unsigned char>(entry[i])))
            return false;
    return names.count(entry.substr(0, mark)) != 0;
}

}  // namespace

std::vector<std::string> remove_stale_temporaries(const std::vector<std::string>& paths) {
    std::map<std::string, std::set<std::string>> namesByDirectory;
    for (const std::string& path : paths) {
        if (path.empty() || path.back() == '/') continue;
        const size_t slash = path.rfind('/');
        namesByDirectory[directoryOf(path)].insert(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    std::vector<std::string> removed;
    for (const auto& [directoryPath, names] : namesByDirectory) {
        const int fd = open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        DIR* directory = fdopendir(fd);
        if (!directory) {
            close(fd);
            continue;
        }
        const std::string prefix = directoryPath == "/" ? "/" : directoryPath + "/";
        while (const dirent* entry = readdir(directory)) {
            if (!isTemporaryOf(entry->d_name, names)) continue;
            // The entry itself, never what a link points to.
            struct stat status;
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
                status.st_uid != geteuid())
                continue;
            if (unlinkat(fd, entry->d_name, 0) == 0) removed.push_back(prefix + entry->d_name);
        }
        closedir(directory);
    }
    return removed;
}

bool file_exists(const char* path) {
    struct stat status;
    return path && stat(path, &status) == 0;
}

}  // namespace nmos
}  // namespace vantrel
