/*
 * Writes the document to a temporary file, runs the Python validator on it and turns exit status
 * and output into the returned text.
 */
#include "support/schema_check.h"

#include <unistd.h>

#include "support/command.h"
#include "support/isolation.h"

namespace vantrel_test {

std::string schemaErrors(const std::string& json, const std::string& schema) {
    char documentPath[] = "/tmp/schema-doc-XXXXXX";
    int fd = mkstemp(documentPath);
    if (fd < 0) return "cannot create a temporary file";
    close(fd);
    writeFile(documentPath, json);
    CommandResult result = runCommand(std::string("/usr/bin/python3 '" VANTREL_SOURCE_DIR
                                                  "/tests/support/validate_schema.py' '") +
                                      VANTREL_SCHEMA_DIR + "/" + schema + "' '" + documentPath + "' 2>&1");
    unlink(documentPath);
    if (result.status == 0) return "";
    // A validator that fails silently still needs a text, because "" means valid.
    return result.output.empty() ? "validator failed" : result.output;
}

}  // namespace vantrel_test
