#include "IS04/is04_node_api.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IS04/is04.h"
#include "IS04/is04_resource_rest_endpoint.h"
#include "IS04/resource_not_found.h"
#include "device/device.h"
#include "flow/flow.h"
#include "http_headers/http_headers.h"
#include "http_rest_endpoint/http_rest_endpoint.h"
#include "http_server/http_server.h"
#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "source/source.h"
#include "util/json_response.h"

const char resourceNotFoundBody[] = "Error: 404 requested resource does not exist";

namespace vantrel {
namespace {

using nmos::HttpRestComponentDynamicEndpoint;
using nmos::HttpRestComponentStaticEndpoint;
using nmos::HttpRestEndpoint;
using nmos::Resource;

template <typename Kind>
std::vector<const Resource*> readOnly(const std::vector<Kind*>& list) {
    return std::vector<const Resource*>(list.begin(), list.end());
}

// The five collections, on the process's node. Built once, on first use, and
// kept to the end of the process: the version endpoints of every server made
// since point at them.
struct Collections {
    IS04ResourceRestEndpoint devices{[] { return readOnly(gNode->devices()); },
                                     [](const std::string& id) -> const Resource* { return gNode->getDeviceWithId(id); }};
    IS04ResourceRestEndpoint sources{[] { return readOnly(gNode->sources()); },
                                     [](const std::string& id) -> const Resource* { return gNode->getSourceWithId(id); }};
    IS04ResourceRestEndpoint flows{[] { return readOnly(gNode->flows()); },
                                   [](const std::string& id) -> const Resource* { return gNode->getFlowWithId(id); }};
    IS04ResourceRestEndpoint senders{[] { return readOnly(gNode->senders()); },
                                     [](const std::string& id) -> const Resource* { return gNode->getSenderWithId(id); }};
    IS04ResourceRestEndpoint receivers{
        [] { return readOnly(gNode->receivers()); },
        [](const std::string& id) -> const Resource* { return gNode->getReceiverWithId(id); }};
};

Collections& collections() {
    static Collections all;  // thread-safe first construction
    return all;
}

// "v1.3" / "receivers" / receiver id / "target" for one method, with `leaf`
// answering the target. The ids are those of `node`'s receivers at the time
// of each request, each found by the node's lookup.
void addReceiverTargetTree(HttpServer* server, nmos::Node* node, HttpMethod method, const RouteHandler& leaf) {
    auto* target = new HttpRestComponentStaticEndpoint({{"target", HttpRestEndpoint::callback(leaf)}});
    auto* ids = new HttpRestComponentDynamicEndpoint(
        [node] {
            std::vector<std::string> receiverIds;
            for (const nmos::Receiver* receiver : node->receivers()) receiverIds.push_back(receiver->id);
            return receiverIds;
        },
        [node](const std::string& id) { return node->getReceiverWithId(id) != nullptr; }, target->callback());
    auto* receivers = new HttpRestComponentStaticEndpoint({{"receivers", ids->callback()}});
    auto* root = new HttpRestComponentStaticEndpoint({{"v1.3", receivers->callback()}});
    root->addEndpoint(server, method, "/x-nmos/node*");
    std::vector<HttpRestEndpoint*>* owned = http_server_get_endpointers(server);
    for (HttpRestEndpoint* endpoint : {static_cast<HttpRestEndpoint*>(ids), static_cast<HttpRestEndpoint*>(target),
                                       static_cast<HttpRestEndpoint*>(receivers), static_cast<HttpRestEndpoint*>(root)})
        owned->push_back(endpoint);
}

}  // namespace

void SlashPage(HttpReqMessage*, HttpResMessage* response) {
    response->appendToBuf(header, 0);
    response->appendToBuf("[\n\"x-nmos/\"\n]", 0);
}

void XnmosPage(HttpReqMessage*, HttpResMessage* response) {
    response->appendToBuf(header, 0);
    response->appendToBuf("[\n\"node/\",\n\"connection/\",\"channelmapping/\"\n]", 0);
}

void SelfPage(HttpReqMessage*, HttpResMessage* response) {
    std::lock_guard<std::mutex> lock(gNode->registrationMutex);
    nmos::setJsonResponse(response, gNode->data());
}

void ReceiverTargetOptionsCb(HttpReqMessage* request, HttpResMessage* response) {
    GenericOptionsCb(request, response, "PUT, OPTIONS");
}

void ReceiverTargetPutCb(HttpReqMessage*, HttpResMessage* response) { response->appendToBuf(header501, 0); }

void is04_add_routes(nmos::Node* node) {
    HttpServer* server = node->httpServer();
    Collections& lists = collections();
    http_server_add_route(server, HttpMethod::GET, "/", SlashPage);
    http_server_add_route(server, HttpMethod::GET, "/x-nmos", XnmosPage);

    const std::map<std::string, HttpRestEndpoint::Callback> versionChildren{
        {"self", HttpRestEndpoint::callback(SelfPage)}, {"devices", lists.devices.callback()},
        {"sources", lists.sources.callback()},          {"flows", lists.flows.callback()},
        {"senders", lists.senders.callback()},          {"receivers", lists.receivers.callback()},
    };
    auto* v12 = new HttpRestComponentStaticEndpoint(versionChildren);
    auto* v13 = new HttpRestComponentStaticEndpoint(versionChildren);
    auto* root = new HttpRestComponentStaticEndpoint({{"v1.2", v12->callback()}, {"v1.3", v13->callback()}});
    root->addEndpoint(server, HttpMethod::GET, "/x-nmos/node*");
    std::vector<HttpRestEndpoint*>* owned = http_server_get_endpointers(server);
    owned->push_back(v12);
    owned->push_back(v13);
    owned->push_back(root);

    addReceiverTargetTree(server, node, HttpMethod::OPTIONS, ReceiverTargetOptionsCb);
    addReceiverTargetTree(server, node, HttpMethod::PUT, ReceiverTargetPutCb);
}

}  // namespace vantrel
