// Ready-made response heads. Route handlers append one of them (or the head
// from generateHeaderMethods) and then the body; each head ends in the empty
// line. Every head says "Connection: close" and carries the CORS lines.
#pragma once

#include <map>
#include <string>

struct HttpReqMessage;
struct HttpResMessage;

// "Access-Control-Allow-Headers", "-Allow-Origin" and "-Max-Age" lines.
extern const char corsHeaders[];

// 200 with "Content-Type: application/json" (no charset); the others with
// "application/json; charset=UTF-8".
extern const char header[];
extern const char header202[];
extern const char header400[];
extern const char header403[];
extern const char header404[];
extern const char header405[];
extern const char header423[];
extern const char header500[];
extern const char header501[];

// Status code to its status line and "Connection: close" line.
extern const std::map<int, std::string> headerResponses;

// A complete head for `status` (outside 200...501: 500) whose
// Access-Control-Allow-Methods line lists `methods` unchanged.
std::string generateHeaderMethods(int status, const std::string& methods);

namespace vantrel {
// The usual answer to a CORS pre-flight: a 200 head allowing `methods`, no body.
void GenericOptionsCb(HttpReqMessage* request, HttpResMessage* response, const std::string& methods);
}  // namespace vantrel
