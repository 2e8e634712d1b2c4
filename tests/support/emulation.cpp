/*
 * Adapts waits and program starts to an emulated run, using an environment variable and build-time
 * macros.
 */
#include "support/emulation.h"

#include <cstdlib>
#include <sstream>

#include "support/isolation.h"

namespace vantrel_test {

int scaledWaitMs(int timeoutMs) {
    const char* scale = std::getenv("VANTREL_TEST_WAIT_SCALE");
    const int factor = scale ? std::atoi(scale) : 1;
    // An unset, non-numeric, zero or negative scale leaves the wait unchanged; a scale of 5 turns
    // 2000 into 10000.
    return factor > 1 ? timeoutMs * factor : timeoutMs;
}

std::vector<std::string> buildProgramCommand(const std::string& program) {
    std::vector<std::string> command;
#ifdef VANTREL_TEST_EMULATOR
    // The entry qemu-user-static registers, e.g. "qemu-aarch64".
    const std::string entry = readFile("/proc/sys/fs/binfmt_misc/" VANTREL_BINFMT_ENTRY);
    // A missing entry reads as an empty string and so counts as not enabled.
    if (entry.compare(0, 8, "enabled\n") != 0) {
        std::istringstream words(VANTREL_TEST_EMULATOR);  // separated by '|'
        for (std::string word; std::getline(words, word, '|');) command.push_back(word);
    }
#endif
    command.push_back(program);
    return command;
}

}  // namespace vantrel_test
