// Level in an atomic; the sink serialises its writes so that lines from
// different threads never interleave.
#include "vantrel/logger/logger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vantrel {
namespace logger {
namespace {

std::atomic<int> gLevel{info};
std::mutex gSinkMutex;
FILE* gLogFile = nullptr;  // guarded by gSinkMutex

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

    std::lock_guard<std::mutex> lock(gSinkMutex);
    fwrite(text, 1, static_cast<size_t>(len), stderr);
    if (gLogFile) {
        fwrite(text, 1, static_cast<size_t>(len), gLogFile);
        fflush(gLogFile);
    }
}

}  // namespace

LogLevel get_log_level() { return static_cast<LogLevel>(gLevel.load(std::memory_order_relaxed)); }

void set_log_level(LogLevel level) { gLevel.store(level, std::memory_order_relaxed); }

PrintFunction get_print_function() { return &print; }

bool set_log_file(const std::string& path) {
    FILE* opened = nullptr;
    if (!path.empty()) {
        opened = fopen(path.c_str(), "a");
        if (!opened) return false;
    }
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gLogFile) fclose(gLogFile);
    gLogFile = opened;
    return true;
}

}  // namespace logger
}  // namespace vantrel
