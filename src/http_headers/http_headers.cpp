// The canned heads are literals assembled from shared lines, so they are
// constant-initialised: usable from any static initialiser and never rebuilt.
#include "http_headers/http_headers.h"

#include "http_headers/http_headers_internal.h"
#include "vantrel/nmos/http_route.h"

const char corsHeaders[] = VTL_CORS_LINES;

const char header[] =
    "HTTP/1.1 200 OK\r\n" VTL_CLOSE_LINE VTL_JSON_LINE VTL_CORS_LINES VTL_HSTS_LINE VTL_METHODS_LINE "\r\n";
const char header202[] = VTL_CANNED_HEAD("HTTP/1.1 202 ACCEPTED");
const char header400[] = VTL_CANNED_HEAD("HTTP/1.1 400 BAD REQUEST");
const char header403[] = VTL_CANNED_HEAD("HTTP/1.1 403 FORBIDDEN");
const char header404[] = VTL_CANNED_HEAD("HTTP/1.1 404 NOT FOUND");
const char header405[] = VTL_CANNED_HEAD("HTTP/1.1 405 METHOD NOT ALLOWED");
const char header423[] = VTL_CANNED_HEAD("HTTP/1.1 423 LOCKED");
const char header500[] = VTL_CANNED_HEAD("HTTP/1.1 500 INTERNAL SERVER ERROR");
const char header501[] = VTL_CANNED_HEAD("HTTP/1.1 501 NOT IMPLEMENTED");

const char routerNotFoundHead[] =
    "HTTP/1.1 404 NOT FOUND\r\n" VTL_CLOSE_LINE VTL_JSON_UTF8_LINE VTL_CORS_LINES VTL_METHODS_LINE "\r\n";
const char routerNotFoundBody[] = "{\"code\": 404,\r\n\"error\":\"resource does not exist\",\r\n\"debug\":null}";

// 409 (a transport type the node does not offer) and 501 (a PUT the node does
// not implement) are answered by handlers too, and 413, 414, 431, 501 and 505
// (requests it refuses) by the server itself, so they have lines here.
const std::map<int, std::string> headerResponses = {
    {200, "HTTP/1.1 200 OK\r\n" VTL_CLOSE_LINE},
    {202, "HTTP/1.1 202 ACCEPTED\r\n" VTL_CLOSE_LINE},
    {204, "HTTP/1.1 204 NO CONTENT\r\n" VTL_CLOSE_LINE},
    {400, "HTTP/1.1 400 BAD REQUEST\r\n" VTL_CLOSE_LINE},
    {403, "HTTP/1.1 403 FORBIDDEN\r\n" VTL_CLOSE_LINE},
    {404, "HTTP/1.1 404 NOT FOUND\r\n" VTL_CLOSE_LINE},
    {405, "HTTP/1.1 405 METHOD NOT ALLOWED\r\n" VTL_CLOSE_LINE},
    {409, "HTTP/1.1 409 CONFLICT\r\n" VTL_CLOSE_LINE},
    {413, "HTTP/1.1 413 Payload Too Large\r\n" VTL_CLOSE_LINE},
    {414, "HTTP/1.1 414 URI TOO LONG\r\n" VTL_CLOSE_LINE},
    {431, "HTTP/1.1 431 REQUEST HEADER FIELDS TOO LARGE\r\n" VTL_CLOSE_LINE},
    {423, "HTTP/1.1 423 LOCKED\r\n" VTL_CLOSE_LINE},
    {500, "HTTP/1.1 500 INTERNAL SERVER ERROR\r\n" VTL_CLOSE_LINE},
    {501, "HTTP/1.1 501 NOT IMPLEMENTED\r\n" VTL_CLOSE_LINE},
    {505, "HTTP/1.1 505 HTTP VERSION NOT SUPPORTED\r\n" VTL_CLOSE_LINE},
};

std::string generateHeaderMethods(int status, const std::string& methods) {
    if (status < 200 || status > 501) status = 500;
    std::string head;
    auto known = headerResponses.find(status);
    if (known != headerResponses.end()) {
        head = known->second;
    } else {
        // No reason phrase on file: the status line may carry an empty one.
        head = "HTTP/1.1 " + std::to_string(status) + " \r\n" VTL_CLOSE_LINE;
    }
    head += VTL_JSON_LINE VTL_CORS_LINES VTL_HSTS_LINE VTL_METHODS_PREFIX;
    head += methods;
    head += "\r\n\r\n";
    return head;
}

namespace vantrel {

void GenericOptionsCb(HttpReqMessage*, HttpResMessage* response, const std::string& methods) {
    std::string head = generateHeaderMethods(200, methods);
    response->appendToBuf(head);
}

}  // namespace vantrel
