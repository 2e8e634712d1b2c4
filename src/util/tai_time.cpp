// TAI time texts. The clock is the one the node installs (the host's): the
// time it leaves is printed (0:0 when it writes none, or none is installed).
#include "util/tai_time.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<TaiClock> installedClock{nullptr};
}  // namespace

void setTaiClock(TaiClock clock) { installedClock.store(clock, std::memory_order_release); }

timespec currentTai() {
    timespec now{0, 0};
    if (TaiClock clock = installedClock.load(std::memory_order_acquire)) clock(now);
    return now;
}

int get_current_tai_string(char* buffer, size_t size) {
    timespec now = currentTai();
    return std::snprintf(buffer, size, "%ld:%ld", static_cast<long>(now.tv_sec), static_cast<long>(now.tv_nsec));
}

int get_current_tai_seconds_string(char* buffer, size_t size) {
    timespec now = currentTai();
    return std::snprintf(buffer, size, "%ld", static_cast<long>(now.tv_sec));
}

std::string taiToString(const timespec& time) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%ld:%ld", static_cast<long>(time.tv_sec), static_cast<long>(time.tv_nsec));
    return buffer;
}

timespec taiFromString(const char* text) {
    long seconds = 0;
    long nanoseconds = 0;
    if (text) std::sscanf(text, "%ld:%ld", &seconds, &nanoseconds);
    timespec time{};
    time.tv_sec = seconds;
    time.tv_nsec = nanoseconds;
    return time;
}
