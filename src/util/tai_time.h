// TAI time texts: seconds and nanoseconds joined by ':' as "%ld:%ld" prints them.
// The current time comes from the TAI clock installed with setTaiClock: the
// host's clock of the process's node, which the node installs.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// Writes the current TAI time into `now` (it may leave `now` as it was).
using TaiClock = void (*)(timespec& now);
// Installs the clock the current-time functions read; null: none. Called by
// the node, before and after any other thread of the library runs.
void setTaiClock(TaiClock clock);

// The installed clock's time now ({0, 0} when none is installed, or it writes none).
timespec currentTai();
int get_current_tai_string(char* buffer, size_t size);
int get_current_tai_seconds_string(char* buffer, size_t size);
std::string taiToString(const timespec& time);
timespec taiFromString(const char* text);  // {0, 0} for what cannot be read
