#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/isolation.h"

int main(int argc, char** argv) {
    // ctest sets VANTREL_TEST_SKIP, with the reason, for tests that cannot run
    // where the build runs its tests (an emulator's limits). ctest counts a
    // test whose output has gtest's skip marker as skipped.
    if (const char* why = std::getenv("VANTREL_TEST_SKIP"); why && *why) {
        std::printf("[  SKIPPED ] %s\n", why);
        return 0;
    }
    vantrel_test::isolateProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
