// The host interface headers stand on their own: a host file that sees only
// them can create, move and destroy the records the library hands over.
#include <gtest/gtest.h>

#include "host_interface_unit.h"

TEST(HostInterface, ActivationRequestBuiltFromPublicHeadersOnly) {
    EXPECT_EQ("v=0\n239.1.1.1 -1 peer", host_unit::activationRequestRoundTrip());
}
