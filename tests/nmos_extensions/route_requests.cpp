#include "route_requests.h"

#include "support/isolation.h"

namespace extension_test {

namespace {
const std::string kCors =
    "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Max-Age: 3600\r\n";
const std::string kHsts = "Strict-Transport-Security: max-age=31536000\r\n";
const std::string kMethods = "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n\r\n";
const std::string kCharsetJson = "Content-Type: application/json; charset=UTF-8\r\n";
const std::string kPlainText = "Content-Type: text/plain; charset=UTF-8\r\n";
}  // namespace

const std::string kJson200 =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n" + kCors + kHsts + kMethods;
const std::string kJson400 = "HTTP/1.1 400 BAD REQUEST\r\nConnection: close\r\n" + kCharsetJson + kCors + kHsts + kMethods;
const std::string kJson404 = "HTTP/1.1 404 NOT FOUND\r\nConnection: close\r\n" + kCharsetJson + kCors + kHsts + kMethods;
const std::string kText200 = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kPlainText + kCors + kMethods;
const std::string kText500 = "HTTP/1.1 500 INTERNAL SERVER ERROR\r\nConnection: close\r\n" + kPlainText + kCors + kMethods;
const std::string kNotJson = kJson400 + "{\"error\": \"Request is not valid JSON format\"}";

std::string schemaFailure(const std::string& schemaText) {
    return kJson400 + "{\"error\": \"Request fails validation against schema\",\n\"schema\":" + schemaText + "}";
}

std::string noChild(const std::string& name) {
    return kJson404 + "{\"code\": 404,\r\n\"error\": \"Resource " + name + " does not exist\",\r\n\"debug\": null}";
}

std::string send(const std::string& method, const std::string& path, const std::string& body) {
    const std::string bodyFile = "/tmp/extension_request_body";
    vantrel_test::writeFile(bodyFile, body);
    return is04_test::curl("-X " + method + " --data-binary @" + bodyFile + " '" + is04_test::kNodeUrl + path + "'");
}

std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

}  // namespace extension_test
