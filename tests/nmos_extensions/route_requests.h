// What the tests of the "/x-nmos-ext" and "/x-nmos-test" routes share: the
// example node in the test process, requests to it through curl, and the
// response heads written out byte for byte (from the Connection API tests' own).
#pragma once

#include <string>

#include "example_node.h"
#include "IS05/is05_client.h"
#include "simulated_system.h"

namespace extension_test {

// The heads as a client receives them.
extern const std::string kJson200;  // "200 OK", "application/json" without charset
extern const std::string kJson400;  // "400 BAD REQUEST", "application/json; charset=UTF-8"
extern const std::string kJson404;  // "404 NOT FOUND" of a tree level
extern const std::string kText200;  // "200 OK", "text/plain; charset=UTF-8", no Strict-Transport-Security
extern const std::string kText500;  // the same with "500 INTERNAL SERVER ERROR"
extern const std::string kNotJson;  // kJson400 and the "not valid JSON format" body

// The 400 body of a patch that fails its schema, quoting `schemaText` whole.
std::string schemaFailure(const std::string& schemaText);
// The 404 of a tree level that has no child of that name.
using is05_test::endpointNotFound;

// curl's whole answer (head and body) to `method` of the node's `path`, with
// `body` sent as it stands (written to a file first, so any bytes go).
std::string send(const std::string& method, const std::string& path, const std::string& body = "");

using is05_test::nested;

class ExtensionRoutesTest : public is04_test::ExampleNodeTest {
protected:
    void SetUp() override { startNode(); }
    vantrel_host::SimulatedSystem& host() { return *static_cast<vantrel_host::SimulatedSystem*>(node->system); }
};

}  // namespace extension_test
