// Running shell commands from tests (curl, openssl, validators).
#pragma once

#include <string>

namespace vantrel_test {

struct CommandResult {
    int status = -1;     // exit status; -1 when it did not exit normally
    std::string output;  // standard output (append " 2>&1" for standard error too)
};

CommandResult runCommand(const std::string& command);

// `curl -s -S --max-time 10 <arguments>`: its standard output; the test fails
// when curl does.
std::string runCurl(const std::string& arguments);

}  // namespace vantrel_test
