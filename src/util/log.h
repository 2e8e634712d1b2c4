// Logging through the platform logger. The level is tested and the sink fetched
// anew at every message. Formats must be literals: outside text is always passed
// as an argument ("%s"), never as the format itself.
#pragma once

#include <cstring>

#include "vantrel/logger/logger.h"

namespace vantrel {
namespace nmos {
namespace log_detail {
inline const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}
}  // namespace log_detail
}  // namespace nmos
}  // namespace vantrel

#define VTL_LOG(level, ...)                                                  \
    do {                                                                     \
        if (static_cast<int>(::vantrel::logger::get_log_level()) <= (level)) \
            ::vantrel::logger::get_print_function()((level), __VA_ARGS__);   \
    } while (0)

#define VTL_ERROR(...) VTL_LOG(3, __VA_ARGS__)
#define VTL_WARN(...) VTL_LOG(2, __VA_ARGS__)
#define VTL_INFO(...) VTL_LOG(1, __VA_ARGS__)

// Debug trace: "| file | function | line | " followed by the trace's own text.
#define VTL_TRACE(format, ...) VTL_TRACE_AS(__func__, format, ##__VA_ARGS__)
// The same under another function name: the operation a shared helper serves.
#define VTL_TRACE_AS(function, format, ...)                                                                       \
    VTL_LOG(0, "| %s | %s | %d | " format, ::vantrel::nmos::log_detail::baseName(__FILE__), (function), __LINE__, \
            ##__VA_ARGS__)
