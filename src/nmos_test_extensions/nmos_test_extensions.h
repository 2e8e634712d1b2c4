// The test API under "/x-nmos-test", with which a test harness or an operator
// drives the running node: reset its registry and discovery state (GET
// "reset-for-testing"), read its status (GET "status"), patch the DNS-SD
// settings (PATCH "config-dns-sd") and the host's hardware-interface settings
// (PATCH "config-hw-interface"), hand it a system resource (POST
// "system-resource"); GET "setup-is08-fake-constraints" and
// "reset-is08-fake-constraints" do nothing.
//
// These routes carry no access control: the node serves them to anyone who
// reaches its port, so it belongs on a trusted control network. Every handler
// runs on the node thread; the resets and the new DNS-SD settings take effect
// on their own threads after the answer.
#pragma once

struct HttpReqMessage;
struct HttpResMessage;

namespace vantrel {
namespace nmos {
class Node;
}
}  // namespace vantrel

// Installs the GET, PATCH and POST trees under "/x-nmos-test" on the node's
// HTTP server, which owns them; the PATCH handlers are bound to `node`. Always
// true.
bool nmos_test_extensions_add_routes(vantrel::nmos::Node* node);

// header400, then `body`.
void httpError400(HttpResMessage* response, const char* body);

void ResetForTestingPage(HttpReqMessage* request, HttpResMessage* response);
void SetupIs08FakeConstraintsPage(HttpReqMessage* request, HttpResMessage* response);
void ResetIs08FakeConstraintsPage(HttpReqMessage* request, HttpResMessage* response);
// "initialized" (the node's loop runs), "lib_version" (version "." build
// stamp) and "is08_enabled".
void StatusPage(HttpReqMessage* request, HttpResMessage* response);
void PostSystemResourcePage(HttpReqMessage* request, HttpResMessage* response);
// The configured "dns-sd" settings with the body merged in (JSON Merge Patch),
// handed to discovery. Each request starts again from the configured settings.
void PatchDnsSdConfigPage(vantrel::nmos::Node* node, HttpReqMessage* request, HttpResMessage* response);
// The body, checked against the host's schema (none when it is empty), handed
// to System::configureHardwareInterface.
void PatchHwInterfaceConfigPage(vantrel::nmos::Node* node, HttpReqMessage* request, HttpResMessage* response);
