/*
 * Runs shell commands through popen, gathers what they print and turns the wait status into a
 * plain exit code; runCurl adds a time limit and a check.
 */
#include "support/command.h"

#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace vantrel_test {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe) << command;
    if (!pipe) return result;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, n);
    int status = pclose(pipe);
    // Exit code 3 gives 3; a child ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string runCurl(const std::string& arguments) {
    std::string command = "curl -s -S --max-time 10 " + arguments;
    CommandResult result = runCommand(command);
    EXPECT_EQ(0, result.status) << command;
    return result.output;
}

}  // namespace vantrel_test
