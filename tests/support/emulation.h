// Tests of a cross build run under an emulator (qemu-user): its waits for
// work that takes the processor a while are longer, and the programs of the
// build it starts go through the emulator where the machine cannot run them
// directly.
#pragma once

#include <string>
#include <vector>

namespace vantrel_test {

// `timeoutMs` for a wait on work that takes the processor a while (a start
// that makes RSA keys), times VANTREL_TEST_WAIT_SCALE, which ctest sets where
// the tests run under an emulator.
int scaledWaitMs(int timeoutMs);

// The command line that runs `program`, one of the build's programs:
// `program` itself, or the build's emulator and `program` when the machine
// has no binfmt_misc entry enabled for it. Run it with execvp.
std::vector<std::string> buildProgramCommand(const std::string& program);

}  // namespace vantrel_test
