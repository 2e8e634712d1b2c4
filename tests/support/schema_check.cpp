/*
 * Runs a Python validator through the shell on a temporary copy of the document. Both functions
 * return "" for success and otherwise a message to show.
 */
#include "support/schema_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/command.h"
#include "support/isolation.h"

namespace vantrel_test {

std::string missingSchemas() {
    // Stops at the first absent folder and looks only for the directories, not for the schemas in
    // them.
    for (const char* folder : {"is-04/v1.2", "is-04/v1.3", "is-05/v1.0", "is-05/v1.1"}) {
        struct stat status;
        const std::string path = std::string(VANTREL_SCHEMA_DIR "/") + folder;
        if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return "VANTREL_SCHEMA_DIR (" VANTREL_SCHEMA_DIR ") has no " + std::string(folder) +
                   ": it must hold the schemas of AMWA-TV/is-04 (v1.2.x, v1.3.x) and AMWA-TV/is-05 "
                   "(v1.0.x, v1.1.x) as is-04/v1.2, is-04/v1.3, is-05/v1.0 and is-05/v1.1";
        }
    }
    return "";
}

std::string schemaErrors(const std::string& json, const std::string& schema) {
    char documentPath[] = "/tmp/schema-doc-XXXXXX";
    // mkstemp picks a unique name, so checks running at once do not share a file; writeFile then
    // reopens it by path.
    int fd = mkstemp(documentPath);
    if (fd < 0) return "cannot create a temporary file";
    close(fd);
    writeFile(documentPath, json);
    CommandResult result =
        runCommand(std::string("/usr/bin/python3 '" VANTREL_SOURCE_DIR "/tests/support/validate_schema.py' '") +
                   VANTREL_SCHEMA_DIR + "/" + schema + "' '" + documentPath + "' 2>&1");
    unlink(documentPath);
    if (result.status == 0) return "";
    // A validator that fails silently still needs a text here, since "" would read as valid.
    return result.output.empty() ? "validator failed" : result.output;
}

}  // namespace vantrel_test
