// Test isolation: every test process runs in a private mount namespace where
// /var (with the machine's top-level links and empty directories), /var/opt
// and /tmp are private tmpfs mounts (the source, build and schema trees bound
// back in where they lie under them), and in a private network namespace with
// only loopback up. Nothing a test writes or sends reaches the machine or its
// network.
#pragma once

#include <string>
#include <vector>

namespace vantrel_test {

// The library's configuration directory inside the test's namespace, filled
// with a copy of the project's config/json/.
extern const char* const kConfigDir;  // "/var/opt/vantrel/config/json/"

// Writes `text` to `path` (creating parent directories). Fails the test on error.
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
// A lower-case UUID in its 8-4-4-4-12 form.
bool isUuidText(const std::string& text);

// Enters a new network namespace with loopback up (call before any thread or
// socket is made). Returns false when that is not possible.
bool enterPrivateNetwork();

// Called once from main before anything else.
void isolateProcess();

// The project's trees bound back into the private /tmp or /var/opt (real
// paths): they are shared with the machine and with tests running at once.
const std::vector<std::string>& treesBoundIn();

}  // namespace vantrel_test
