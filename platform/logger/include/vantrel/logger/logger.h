// Stand-in for the device platform's logging library (libvantrel_logger).
//
// The level and the sink are safe to use from every thread at once. A message
// of level L is meant to be written only when get_log_level() <= L; callers
// test that themselves and then call the sink with L first.
#pragma once

#include <cstddef>
#include <string>

namespace vantrel {
namespace logger {

enum LogLevel { debug = 0, info = 1, warning = 2, error = 3, none = 4 };

// printf-like sink: level first, then the format and its arguments.
typedef void (*PrintFunction)(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

LogLevel get_log_level();
void set_log_level(LogLevel level);
PrintFunction get_print_function();

// Size at which the log file is rotated: it becomes "<path>.1" (replacing
// the previous one) and a new file begins, so the two hold at most twice this.
constexpr size_t kLogFileMaxBytes = 4 * 1024 * 1024;

// Besides standard error, also append every message to `path` (empty: stop).
// The file is opened only as a regular file of this user's, never through a
// link. Returns false when it cannot be opened so; standard error is kept
// either way.
bool set_log_file(const std::string& path);

}  // namespace logger
}  // namespace vantrel
