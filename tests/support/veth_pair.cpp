/*
 * Builds a veth pair from ip commands; each goes through run, which fails the test and reports
 * false when the command does.
 */
#include "support/veth_pair.h"

#include <gtest/gtest.h>

#include "support/command.h"

namespace vantrel_test {

namespace {

bool run(const std::string& command) {
    const CommandResult result = runCommand(command + " 2>&1");
    EXPECT_EQ(0, result.status) << command << ": " << result.output;
    return result.status == 0;
}

bool configureEnd(const VethEnd& end) {
    // The MAC is set before the link is brought up, and && skips the remaining steps after a
    // failure.
    return run("ip link set " + end.name + " address " + end.mac) &&
           run("ip addr add " + end.address + " dev " + end.name) && run("ip link set " + end.name + " up");
}

}  // namespace

bool addVethPair(const VethEnd& first, const VethEnd& second) {
    return run("ip link add " + first.name + " type veth peer name " + second.name) && configureEnd(first) &&
           configureEnd(second);
}

}  // namespace vantrel_test
