// The private extension API under "/x-nmos-ext", for the device's operator
// and its management software: the log level (GET and POST "log-level"), the
// log file (GET "log"), configuration patches of running senders, flows and
// other resources (PATCH "config-resource") and private control messages to
// the host (POST "privateCtl").
//
// These routes carry no access control: the node serves them to anyone who
// reaches its port, so it belongs on a trusted control network. Every handler
// runs on the node thread.
#pragma once

struct HttpReqMessage;
struct HttpResMessage;

namespace vantrel {
namespace nmos {
class Node;
}
}  // namespace vantrel

// Heads of the plain-text answers: 200 and 500 with "Content-Type: text/plain;
// charset=UTF-8", the CORS lines and every method allowed; no
// "Strict-Transport-Security" line.
extern const char nmos_extensions_header[];
extern const char nmos_extensions_header500[];

// The log file that GET "log" serves; the host's logger writes it, the library
// only reads it.
extern const char* const kExtensionsLogFile;  // "/tmp/vantrel-nmosd"

// Installs the GET, PATCH and POST trees under "/x-nmos-ext" on the node's HTTP
// server, which owns them. Always true.
bool nmos_extensions_add_routes(vantrel::nmos::Node* node);

// The log file as plain text, read only when it is a regular file at that path
// itself (never through a link, never waiting on a FIFO); anything else is a
// missing file: 500.
void LogPage(HttpReqMessage* request, HttpResMessage* response);
// {"value": <level name>}, indented by four spaces.
void GetLogLevelPage(HttpReqMessage* request, HttpResMessage* response);
// Body {"value": "debug" | "info" | "warning" | "error" | "none"}.
void PostLogLevelPage(HttpReqMessage* request, HttpResMessage* response);
// Hands the body to System::privateControl; 200 whatever the host answers.
void NmosPrivateCtlCb(HttpReqMessage* request, HttpResMessage* response);
// A JSON object of resources by configuration name, each with its settings:
// applied member by member, in order, up to the first that fails (400); the
// members before it stay applied. Only the running objects change, never the
// configuration document.
void PatchConfigResourcePage(HttpReqMessage* request, HttpResMessage* response);
