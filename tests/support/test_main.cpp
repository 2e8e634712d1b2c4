/*
 * Isolates the process before GoogleTest starts, then runs the tests.
 */
#include <gtest/gtest.h>

#include "support/isolation.h"

int main(int argc, char** argv) {
    vantrel_test::isolateProcess();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
