#include "IS04/is04_node_api.h"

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

// IS04ResourceRestEndpoint sends this after header404, for an unknown id or a path that goes on
// past one.
const char resourceNotFoundBody[] = "Error: 404 requested resource does not exist";

namespace vantrel {
namespace {

using nmos::HttpRestEndpoint;
using nmos::Resource;

// The collection of one kind on the process's node: its list, in the node's
// order, and its lookup by id.
template <typename Kind>
IS04ResourceRestEndpoint collection(const std::vector<Kind*>& (nmos::Node::*list)() const,
                                    Kind* (nmos::Node::*find)(const std::string&)) {
    return IS04ResourceRestEndpoint(
        [list] {
            const std::vector<Kind*>& all = (gNode->*list)();
            return std::vector<const Resource*>(all.begin(), all.end());
        },
        [find](const std::string& id) -> const Resource* { return (gNode->*find)(id); });
}

// The five collections. Built once, on first use, and kept to the end of the
// process: the version endpoints of every server made since point at them.
struct Collections {
    IS04ResourceRestEndpoint devices = collection(&nmos::Node::devices, &nmos::Node::getDeviceWithId);
    IS04ResourceRestEndpoint sources = collection(&nmos::Node::sources, &nmos::Node::getSourceWithId);
    IS04ResourceRestEndpoint flows = collection(&nmos::Node::flows, &nmos::Node::getFlowWithId);
    IS04ResourceRestEndpoint senders = collection(&nmos::Node::senders, &nmos::Node::getSenderWithId);
    IS04ResourceRestEndpoint receivers = collection(&nmos::Node::receivers, &nmos::Node::getReceiverWithId);
};

Collections& collections() {
    static Collections all;  // thread-safe first construction
    return all;
}

constexpr char kPrefix[] = "/x-nmos/node*";

// "v1.3" / "receivers" / receiver id / "target" for one method, with `leaf`
// answering the target. The ids are those of `node`'s receivers at the time
// of each request, each found by the node's lookup.
void addReceiverTargetTree(nmos::TreeBuilder& tree, nmos::Node* node, HttpMethod method, const RouteHandler& leaf) {
    HttpRestEndpoint* target = tree.leaves({{"target", leaf}});
    HttpRestEndpoint* ids =
        tree.resources([node] { return node->receivers(); },
                       [node](const std::string& id) { return node->getReceiverWithId(id); }, target->callback());
    HttpRestEndpoint* receivers = tree.fixed({{"receivers", ids->callback()}});
    tree.install(tree.fixed({{"v1.3", receivers->callback()}}), method, kPrefix);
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
    // Held until the document is in the response, so that a change made under the same mutex
    // cannot fall in the middle of printing.
    std::lock_guard<std::mutex> lock(gNode->registrationMutex);
    nmos::setJsonResponse(response, gNode->data());
}

// The method list matches the two target trees that is04_add_routes installs.
void ReceiverTargetOptionsCb(HttpReqMessage* request, HttpResMessage* response) {
    GenericOptionsCb(request, response, "PUT, OPTIONS");
}

void ReceiverTargetPutCb(HttpReqMessage*, HttpResMessage* response) { response->appendToBuf(header501, 0); }

void is04_add_routes(nmos::Node* node) {
    HttpServer* server = node->httpServer();
    Collections& lists = collections();
    http_server_add_route(server, HttpMethod::GET, "/", SlashPage);
    http_server_add_route(server, HttpMethod::GET, "/x-nmos", XnmosPage);

    nmos::TreeBuilder tree(server);
    const nmos::TreeBuilder::Children versionChildren{
        {"self", HttpRestEndpoint::callback(SelfPage)}, {"devices", lists.devices.callback()},
        {"sources", lists.sources.callback()},          {"flows", lists.flows.callback()},
        {"senders", lists.senders.callback()},          {"receivers", lists.receivers.callback()},
    };
    HttpRestEndpoint* v12 = tree.fixed(versionChildren);
    HttpRestEndpoint* v13 = tree.fixed(versionChildren);
    tree.install(tree.fixed({{"v1.2", v12->callback()}, {"v1.3", v13->callback()}}), HttpMethod::GET, kPrefix);

    addReceiverTargetTree(tree, node, HttpMethod::OPTIONS, ReceiverTargetOptionsCb);
    addReceiverTargetTree(tree, node, HttpMethod::PUT, ReceiverTargetPutCb);
}

}  // namespace vantrel
