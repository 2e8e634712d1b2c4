/*
 * Puts together the response heads that the tests compare against and sends their requests through
 * curl. A head ends with its blank line, so a test appends the expected body straight to it.
 */
#include "route_requests.h"

#include "support/isolation.h"

namespace extension_test {

namespace {
// Must stay above kText200 and kText500: constants in one file are initialized in order of
// definition, and these two copy it.
const std::string kPlainTextHead = std::string("Connection: close\r\nContent-Type: text/plain; charset=UTF-8\r\n") +
                                   is05_test::kCorsLines + "Access-Control-Allow-Methods: " + is05_test::kAllMethods +
                                   "\r\n\r\n";
}  // namespace

const std::string kJson200 = is05_test::methodsHead("HTTP/1.1 200 OK", is05_test::kAllMethods);
const std::string kJson400 = is05_test::cannedHead("HTTP/1.1 400 BAD REQUEST");
const std::string kJson404 = is05_test::cannedHead("HTTP/1.1 404 NOT FOUND");
const std::string kText200 = "HTTP/1.1 200 OK\r\n" + kPlainTextHead;
const std::string kText500 = "HTTP/1.1 500 INTERNAL SERVER ERROR\r\n" + kPlainTextHead;
const std::string kNotJson = kJson400 + "{\"error\": \"Request is not valid JSON format\"}";

std::string schemaFailure(const std::string& schemaText) {
    return kJson400 + "{\"error\": \"Request fails validation against schema\",\n\"schema\":" + schemaText + "}";
}

std::string send(const std::string& method, const std::string& path, const std::string& body) {
    // One fixed file that each call overwrites, so calls must not overlap.
    const std::string bodyFile = "/tmp/extension_request_body";
    vantrel_test::writeFile(bodyFile, body);
    return is04_test::curl("-X " + method + " --data-binary @" + bodyFile + " '" + is04_test::kNodeUrl + path + "'");
}

}  // namespace extension_test
