// Level in an atomic; the sink serialises its writes so that lines from
// different threads never interleave. The log file is bounded: past
// kLogFileMaxBytes it becomes "<path>.1" (replacing the one before) and a new
// file begins.
#include "vantrel/logger/logger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vantrel {
namespace logger {
namespace {

std::atomic<int> gLevel{info};
std::mutex gSinkMutex;
// Guarded by gSinkMutex.
struct LogFile {
    std::string path;
    int fd = -1;
    size_t size = 0;
} gLogFile;

// The log usually lies in a directory anyone may write to: it is opened only
// as a regular file of this user's, never through a link.
int openLogFile(const std::string& path, size_t& size) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    size = static_cast<size_t>(status.st_size);
    return fd;
}

void closeLogFile() {
    if (gLogFile.fd >= 0) close(gLogFile.fd);
    gLogFile.fd = -1;
}

// The current file becomes the previous one and an empty file begins. When
// the previous name cannot be taken, the current file starts over instead.
void rotate() {
    if (rename(gLogFile.path.c_str(), (gLogFile.path + ".1").c_str()) != 0) {
        if (ftruncate(gLogFile.fd, 0) == 0) gLogFile.size = 0;
        return;
    }
    closeLogFile();
    gLogFile.fd = openLogFile(gLogFile.path, gLogFile.size);
}

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void appendToLogFile(const char* text, size_t length) {
    if (gLogFile.fd < 0) return;
    if (gLogFile.size > 0 && gLogFile.size + length > kLogFileMaxBytes) rotate();
    if (gLogFile.fd < 0) return;
    writeAll(gLogFile.fd, text, length);
    gLogFile.size += length;
}

void print(int level, const char* format, ...) {
    (void)level;
    char stackBuf[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int len = vsnprintf(stackBuf, sizeof stackBuf, format, args);
    va_end(args);
    std::string heapBuf;
    const char* text = stackBuf;
    if (len >= static_cast<int>(sizeof stackBuf)) {
        heapBuf.resize(static_cast<size_t>(len) + 1);
        vsnprintf(&heapBuf[0], heapBuf.size(), format, copy);
        text = heapBuf.c_str();
    }
    va_end(copy);
    if (len < 0) return;

    // The file first: a line seen on standard error is in the file already.
    std::lock_guard<std::mutex> lock(gSinkMutex);
    appendToLogFile(text, static_cast<size_t>(len));
    fwrite(text, 1, static_cast<size_t>(len), stderr);
}

}  // namespace

LogLevel get_log_level() { return static_cast<LogLevel>(gLevel.load(std::memory_order_relaxed)); }

void set_log_level(LogLevel level) { gLevel.store(level, std::memory_order_relaxed); }

PrintFunction get_print_function() { return &print; }

bool set_log_file(const std::string& path) {
    int opened = -1;
    size_t size = 0;
    if (!path.empty()) {
        opened = openLogFile(path, size);
        if (opened < 0) return false;
    }
    std::lock_guard<std::mutex> lock(gSinkMutex);
    closeLogFile();
    gLogFile.path = path;
    gLogFile.fd = opened;
    gLogFile.size = size;
    return true;
}

}  // namespace logger
}  // namespace vantrel
