// Captures what the library logs while an instance lives: sets the log level
// (debug unless told otherwise) and sends every message also to a file of its
// own under /tmp. Restores the previous level and stops the file copy when it
// goes. One instance at a time.
#pragma once

#include <string>

#include "vantrel/logger/logger.h"

namespace vantrel_test {

class LogCapture {
public:
    // Messages below `level` are not written, so a capture at
    // vantrel::logger::error shows only level-3 messages.
    explicit LogCapture(vantrel::logger::LogLevel level = vantrel::logger::debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged since the capture began.
    std::string text() const;
    bool contains(const std::string& fragment) const;
    // How many times `fragment` stands in the text (non-overlapping).
    size_t occurrences(const std::string& fragment) const;

private:
    std::string path;
    vantrel::logger::LogLevel previousLevel;
};

}  // namespace vantrel_test
