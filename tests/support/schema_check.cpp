#include "support/schema_check.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "support/isolation.h"

namespace vantrel_test {

std::string schemaErrors(const std::string& json, const std::string& schema) {
    char documentPath[] = "/tmp/schema-doc-XXXXXX";
    int fd = mkstemp(documentPath);
    if (fd < 0) return "cannot create a temporary file";
    close(fd);
    writeFile(documentPath, json);
    std::string command = std::string("/usr/bin/python3 '" VANTREL_SOURCE_DIR "/tests/support/validate_schema.py' '") +
                          VANTREL_SCHEMA_DIR + "/" + schema + "' '" + documentPath + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "cannot run the validator";
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = pclose(pipe);
    unlink(documentPath);
    if (status == 0) return "";
    return output.empty() ? "validator failed" : output;
}

}  // namespace vantrel_test
