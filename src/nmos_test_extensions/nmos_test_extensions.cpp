#include "nmos_test_extensions/nmos_test_extensions.h"

#include <functional>
#include <string>

#include "IS04/is04.h"
#include "build_stamp.h"
#include "http_headers/http_headers.h"
#include "http_rest_endpoint/http_rest_endpoint.h"
#include "nmos_extensions/patch_body.h"
#include "node/node.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "vantrel/nmos/http_route.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::JsonText;
using vantrel::nmos::JsonTree;
using vantrel::nmos::Node;

const char kPrefix[] = "/x-nmos-test*";

}  // namespace

void httpError400(HttpResMessage* response, const char* body) { vantrel::nmos::answerBadRequest(response, body); }

void ResetForTestingPage(HttpReqMessage*, HttpResMessage* response) {
    vantrel::is04_reset_rds_servers(gNode);
    gNode->resetIs09();
    vantrel::service_discovery_monitor_service_force_update_all_services(gNode->serviceDiscovery);
    response->appendToBuf(header, 0);
}

void SetupIs08FakeConstraintsPage(HttpReqMessage*, HttpResMessage* response) { response->appendToBuf(header, 0); }

void ResetIs08FakeConstraintsPage(HttpReqMessage*, HttpResMessage* response) { response->appendToBuf(header, 0); }

void StatusPage(HttpReqMessage*, HttpResMessage* response) {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string body = "{\n";
    body += std::string("    \"initialized\":") + flag(gNode->isRunning()) + ",\n";
    // The pieces are joined at compile time, so both macros must be string literals, and neither
    // may hold a character that JSON would need escaped.
    body += "    \"lib_version\":\"" VANTREL_NMOS_VERSION "." VANTREL_NMOS_BUILD_STAMP "\",\n";
    body += std::string("    \"is08_enabled\":") + flag(gNode->is08Enabled()) + "\n";
    body += "}\n";
    response->appendToBuf(header, 0);
    response->appendToBuf(body);
}

void PostSystemResourcePage(HttpReqMessage* request, HttpResMessage* response) {
    JsonTree body(vantrel::nmos::vtl_json_create_from_buffer(request->body));
    if (!body) {
        httpError400(response, notValidJsonBody);
    } else if (!gNode->setSystemResource(body.get())) {
        httpError400(response, "{\"error\": \"Could not set system resource\"}");
    } else {
        response->appendToBuf(header, 0);
    }
}

void PatchHwInterfaceConfigPage(Node* node, HttpReqMessage* request, HttpResMessage* response) {
    JsonTree body(vantrel::nmos::parsePatchBody(request, response));
    if (!body) return;
    const std::string schema = node->system->getHardwareInterfaceSchema();
    // An empty schema means the host sets no rules, so the body goes to it unchecked. The order
    // matters: validatePatch must not run first, as its true result lets the handler go on.
    if (!schema.empty() && !vantrel::nmos::validatePatch(request->body, schema.c_str(), response)) return;
    if (!node->system->configureHardwareInterface(body.get())) {
        httpError400(response, "{\"error\": \"Could not apply configuration to the hardware interface\"}");
        return;
    }
    response->appendToBuf(header, 0);
}

void PatchDnsSdConfigPage(Node* node, HttpReqMessage* request, HttpResMessage* response) {
    JsonTree body(vantrel::nmos::parsePatchBody(request, response));
    if (!body) return;
    // A schema file that cannot be read gives null, which validatePatch refuses, so the settings
    // stay untouched and the client gets a 400 with "schema":null.
    const JsonText schema(vantrel::nmos::readSchemaFile("schemas/dns-sd-config-schema.json"));
    if (!vantrel::nmos::validatePatch(request->body, schema.get(), response)) return;
    // A copy: the configured settings stay as they are, so every request starts
    // again from them.
    const cJSON* configured = cJSON_GetObjectItem(node->fullConfig(), "dns-sd");  // any letter case
    // With {"a":1,"b":2} configured, a body {"b":null} yields {"a":1}; a later body {"a":5} yields
    // {"a":5,"b":2}, because b comes back from the configured settings.
    cJSON* copy = configured ? cJSON_Duplicate(configured, true) : cJSON_CreateObject();
    cJSON* merged = vantrel::nmos::vtl_json_patch(copy, body.get());
    // A successful patch takes over the copy and returns the tree to use from then on; after a
    // null result the copy still belongs to this function. Either way one tree is owned here and
    // freed on return.
    JsonTree settings(merged ? merged : copy);
    vantrel::service_discovery_update_config(node->serviceDiscovery,
                                             vantrel::service_discovery_config_from_json(settings.get()));
    response->appendToBuf(header, 0);
}

bool nmos_test_extensions_add_routes(Node* node) {
    using namespace std::placeholders;
    vantrel::nmos::TreeBuilder tree(node->httpServer());
    tree.install(tree.leaves({{"reset-for-testing", ResetForTestingPage},
                              {"setup-is08-fake-constraints", SetupIs08FakeConstraintsPage},
                              {"reset-is08-fake-constraints", ResetIs08FakeConstraintsPage},
                              {"status", StatusPage}}),
                 HttpMethod::GET, kPrefix);
    tree.install(tree.leaves({{"config-dns-sd", std::bind(PatchDnsSdConfigPage, node, _1, _2)},
                              {"config-hw-interface", std::bind(PatchHwInterfaceConfigPage, node, _1, _2)}}),
                 HttpMethod::PATCH, kPrefix);
    tree.install(tree.leaves({{"system-resource", PostSystemResourcePage}}), HttpMethod::POST, kPrefix);
    return true;
}
