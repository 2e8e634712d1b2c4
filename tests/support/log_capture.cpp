/*
 * Sends a copy of the library's log to a uniquely named file and answers each query by reading
 * that file again, so later messages are seen too.
 */
#include "support/log_capture.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/isolation.h"

namespace vantrel_test {

LogCapture::LogCapture(vantrel::logger::LogLevel level) : previousLevel(vantrel::logger::get_log_level()) {
    char name[] = "/tmp/log_capture_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0) << "cannot create a log capture file under /tmp";
    // Only the unique name is needed, since the logger is given the path.
    if (fd >= 0) close(fd);
    path = name;
    EXPECT_TRUE(vantrel::logger::set_log_file(path)) << path;
    vantrel::logger::set_log_level(level);
}

LogCapture::~LogCapture() {
    vantrel::logger::set_log_level(previousLevel);
    vantrel::logger::set_log_file("");
    unlink(path.c_str());
}

std::string LogCapture::text() const { return readFile(path); }

bool LogCapture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

size_t LogCapture::occurrences(const std::string& fragment) const {
    const std::string all = text();
    size_t count = 0;
    // Stepping over the whole match counts "aa" in "aaaa" as 2; an empty fragment counts 0, as it
    // would never advance.
    for (size_t at = all.find(fragment); !fragment.empty() && at != std::string::npos;
         at = all.find(fragment, at + fragment.size()))
        ++count;
    return count;
}

}  // namespace vantrel_test
