// TAI time texts: seconds and nanoseconds joined by ':' as "%ld:%ld" prints them.
// The current time comes from the host clock of gNode.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The host's TAI time now ({0, 0} when there is no node, or the host writes none).
timespec currentTai();
int get_current_tai_string(char* buffer, size_t size);
int get_current_tai_seconds_string(char* buffer, size_t size);
std::string taiToString(const timespec& time);
timespec taiFromString(const char* text);  // {0, 0} for what cannot be read
