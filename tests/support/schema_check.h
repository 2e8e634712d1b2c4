// Validation of documents against the official AMWA schemas, with an
// independent validator (Python's jsonschema).
#pragma once

#include <string>

namespace vantrel_test {

// "" when `json` is valid against `schema` (a path relative to the schema
// directory, e.g. "is-04/v1.3/node.json"); otherwise the validator's report.
std::string schemaErrors(const std::string& json, const std::string& schema);

}  // namespace vantrel_test
