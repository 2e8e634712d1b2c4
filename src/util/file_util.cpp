// Whole-file reading (POSIX) and writing (stdio). Failures are results (null or
// false); only the writers print, and only when they cannot open the file.
#include "util/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vantrel {
namespace nmos {

char* read_file_to_memory(const char* path, size_t* size) {
    if (size) *size = 0;
    if (!path) return nullptr;
    // O_NONBLOCK: opening a FIFO must not wait for a writer. Only a regular file
    // has a size the read can be held to (a directory opens, then fails to read).
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

char* read_file_to_memory(const char* path) { return read_file_to_memory(path, nullptr); }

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

bool write_text_file(const char* path, const char* text, size_t count) {
    return writeFile(path, "w+", text, count);
}

bool write_binary_file(const char* path, const void* bytes, size_t count) {
    return writeFile(path, "wb", bytes, count);
}

bool file_exists(const char* path) {
    struct stat status;
    return path && stat(path, &status) == 0;
}

}  // namespace nmos
}  // namespace vantrel
