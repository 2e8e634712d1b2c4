// Validation of documents against the official AMWA schemas, with an
// independent validator (Python's jsonschema). The schemas lie in the folder
// VANTREL_SCHEMA_DIR names (a CMake setting); tests that need them begin with
// VANTREL_REQUIRE_SCHEMAS(), which skips the test when the folder lacks them.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vantrel_test {

// "" when the schema folder holds the official schemas; otherwise one line
// saying what it must hold.
std::string missingSchemas();

// "" when `json` is valid against `schema` (a path relative to the schema
// directory, e.g. "is-04/v1.3/node.json"); otherwise the validator's report.
std::string schemaErrors(const std::string& json, const std::string& schema);

}  // namespace vantrel_test

// In a test body or a fixture's SetUp.
#define VANTREL_REQUIRE_SCHEMAS()                                             \
    do {                                                                      \
        const std::string missingSchemasWhy = vantrel_test::missingSchemas(); \
        if (!missingSchemasWhy.empty()) GTEST_SKIP() << missingSchemasWhy;    \
    } while (0)
