/*
 * Runs one curl command per request and spells out the heads a node is expected to answer with, so
 * that tests can compare whole responses as text. The two head builders differ in the charset and
 * in who chooses the methods; the 200 head and the 404 answer are built from them. Expected JSON
 * goes through cJSON's printer to get the node's layout.
 */
#include "is05_client.h"

#include <unistd.h>

#include "IS04/example_node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "support/isolation.h"
#include "support/json_text.h"

namespace is05_test {

namespace {

// Serves senders and receivers alike; the first resource with the name wins.
template <typename Kind>
std::string idNamed(const std::vector<Kind*>& list, const std::string& name) {
    for (const Kind* resource : list)
        if (resource->name == name) return resource->id;
    return "";
}

}  // namespace

const std::string kOkHead = methodsHead("HTTP/1.1 200 OK", kAllMethods);

// Unlike the JSON heads, this one has no Strict-Transport-Security line and does not list PATCH.
const std::string kSdpHead = std::string("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/sdp\r\n") +
                             kCorsLines + "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE\r\n\r\n";

std::string cannedHead(const std::string& statusLine) {
    return statusLine + "\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n" + kCorsLines +
           "Strict-Transport-Security: max-age=31536000\r\nAccess-Control-Allow-Methods: " + kAllMethods + "\r\n\r\n";
}

std::string methodsHead(const std::string& statusLine, const std::string& methods) {
    return statusLine + "\r\nConnection: close\r\nContent-Type: application/json\r\n" + kCorsLines +
           "Strict-Transport-Security: max-age=31536000\r\nAccess-Control-Allow-Methods: " + methods + "\r\n\r\n";
}

std::string endpointNotFound(const std::string& piece) {
    return cannedHead("HTTP/1.1 404 NOT FOUND") + "{\"code\": 404,\r\n\"error\": \"Resource " + piece +
           " does not exist\",\r\n\"debug\": null}";
}

std::string nested(size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

std::string request(const std::string& method, const std::string& url, const std::string& body) {
    std::string arguments = "-X " + method + " '" + url + "'";
    std::string bodyFile;
    if (!body.empty()) {
        // The name is the same for the whole process, so calls with a body must not overlap.
        bodyFile = "/tmp/is05-body-" + std::to_string(getpid());
        vantrel_test::writeFile(bodyFile, body);
        // --data-binary sends the file unchanged, newlines included.
        arguments += " -H 'Content-Type: application/json' --data-binary @" + bodyFile;
    }
    std::string response = is04_test::curl(arguments);
    if (!bodyFile.empty()) unlink(bodyFile.c_str());
    return response;
}

std::string senderId(vantrel::nmos::Node* node, const std::string& name) { return idNamed(node->senders(), name); }

std::string receiverId(vantrel::nmos::Node* node, const std::string& name) { return idNamed(node->receivers(), name); }

std::string formatted(const std::string& json) {
    vantrel_test::Json tree = vantrel_test::parse(json.c_str());
    // Text that does not parse gives "". cJSON_Print allocates its result, which is freed below
    // once copied.
    char* text = tree ? cJSON_Print(tree.get()) : nullptr;
    std::string result = text ? text : "";
    free(text);
    return result;
}

}  // namespace is05_test
