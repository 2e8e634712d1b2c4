// A second link for tests that need more than loopback: a veth pair whose
// two ends both stay in the test's own network namespace, each up with an
// address and a MAC of the test's choosing. It goes with the namespace when
// the test process ends.
#pragma once

#include <string>

namespace vantrel_test {

struct VethEnd {
    std::string name;     // e.g. "vtx0"
    std::string address;  // with its prefix, e.g. "198.51.100.1/24"
    std::string mac;      // e.g. "02:00:00:00:01:01"
};

// False (with the command's output in the test log) when a step fails.
bool addVethPair(const VethEnd& first, const VethEnd& second);

}  // namespace vantrel_test
