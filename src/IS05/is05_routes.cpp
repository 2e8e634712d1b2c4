#include "IS05/is05_routes.h"

#include <map>
#include <string>
#include <vector>

#include "IS05/is05_pages.h"
#include "IS05/is05_staged_patch.h"
#include "IS05/sdp_transport_file.h"
#include "http_rest_endpoint/http_rest_endpoint.h"
#include "http_server/http_server.h"
#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"

namespace {

using vantrel::nmos::HttpRestComponentDynamicEndpoint;
using vantrel::nmos::HttpRestComponentStaticEndpoint;
using vantrel::nmos::HttpRestEndpoint;
using Children = std::map<std::string, HttpRestEndpoint::Callback>;

HttpRestEndpoint::Callback leaf(const RouteHandler& handler) { return HttpRestEndpoint::callback(handler); }

Children senderPages() {
    return {{"staged", leaf(CMSenderStagedPage)},
            {"active", leaf(CMSenderActivePage)},
            {"constraints", leaf(CMSenderConstraintsPage)},
            {"transportfile", leaf(CMSenderTransportfilePage)}};
}

Children receiverPages() {
    return {{"staged", leaf(CMReceiverStagedPage)},
            {"active", leaf(CMReceiverActivePage)},
            {"constraints", leaf(CMReceiverConstraintsPage)}};
}

Children withTransportType(Children pages) {
    pages.emplace("transporttype", leaf(CMSenderReceiverTransportType));
    return pages;
}

// The leaf tables, shared by every tree of every server made in the process.
struct PageTables {
    HttpRestComponentStaticEndpoint bulkGet{{{"senders", leaf(CMBulkGet)}, {"receivers", leaf(CMBulkGet)}}};
    HttpRestComponentStaticEndpoint senderPagesV10{senderPages()};
    HttpRestComponentStaticEndpoint senderPagesV11{withTransportType(senderPages())};
    HttpRestComponentStaticEndpoint receiverPagesV10{receiverPages()};
    HttpRestComponentStaticEndpoint receiverPagesV11{withTransportType(receiverPages())};
    HttpRestComponentStaticEndpoint singlePatch{
        {{"senders", leaf(CMIndividualSenderStagedPatch)}, {"receivers", leaf(CMIndividualReceiverStagedPatch)}}};
    HttpRestComponentStaticEndpoint bulkPost{{{"senders", leaf(CMBulkSendersPost)}, {"receivers", leaf(CMBulkReceiversPost)}}};
    HttpRestComponentStaticEndpoint bulkOptions{
        {{"senders", leaf(CMBulkSenderReceiverOptions)}, {"receivers", leaf(CMBulkSenderReceiverOptions)}}};
    HttpRestComponentStaticEndpoint stagedOptions{{{"staged", leaf(CMSenderReceiverStagedOption)}}};
};

PageTables& pageTables() {
    static PageTables tables;  // thread-safe first construction
    return tables;
}

// Makes the tree nodes of one server, which owns and deletes them.
class TreeBuilder {
public:
    TreeBuilder(HttpServer* server, vantrel::nmos::Node* node) : server(server), node(node) {}

    HttpRestEndpoint* fixed(const Children& children) { return own(new HttpRestComponentStaticEndpoint(children)); }

    // The ids of the node's senders (or receivers) at the time of each request,
    // each found by the node's lookup.
    HttpRestEndpoint* ids(bool senders, HttpRestEndpoint::Callback child) {
        vantrel::nmos::Node* owner = node;
        auto list = [owner, senders] {
            std::vector<std::string> found;
            if (senders)
                for (const vantrel::nmos::Sender* sender : owner->senders()) found.push_back(sender->id);
            else
                for (const vantrel::nmos::Receiver* receiver : owner->receivers()) found.push_back(receiver->id);
            return found;
        };
        auto has = [owner, senders](const std::string& id) {
            return senders ? owner->getSenderWithId(id) != nullptr : owner->getReceiverWithId(id) != nullptr;
        };
        return own(new HttpRestComponentDynamicEndpoint(list, has, std::move(child)));
    }

    void install(HttpRestEndpoint* root, HttpMethod method) { root->addEndpoint(server, method, "/x-nmos/connection*"); }

private:
    HttpRestEndpoint* own(HttpRestEndpoint* endpoint) {
        http_server_get_endpointers(server)->push_back(endpoint);
        return endpoint;
    }

    HttpServer* server;
    vantrel::nmos::Node* node;
};

}  // namespace

void is05_add_routes(vantrel::nmos::Node* node) {
    PageTables& tables = pageTables();
    TreeBuilder tree(node->httpServer(), node);

    auto singlePages = [&](HttpRestComponentStaticEndpoint& senderPages,
                           HttpRestComponentStaticEndpoint& receiverPages) {
        return tree.fixed({{"senders", tree.ids(true, senderPages.callback())->callback()},
                           {"receivers", tree.ids(false, receiverPages.callback())->callback()}});
    };
    HttpRestEndpoint* getV10 =
        tree.fixed({{"bulk", tables.bulkGet.callback()},
                    {"single", singlePages(tables.senderPagesV10, tables.receiverPagesV10)->callback()}});
    HttpRestEndpoint* getV11 =
        tree.fixed({{"bulk", tables.bulkGet.callback()},
                    {"single", singlePages(tables.senderPagesV11, tables.receiverPagesV11)->callback()}});
    tree.install(tree.fixed({{"v1.0", getV10->callback()}, {"v1.1", getV11->callback()}}), HttpMethod::GET);

    auto byVersion = [&](const char* piece, HttpRestComponentStaticEndpoint& table) {
        return tree.fixed({{"v1.0", tree.fixed({{piece, table.callback()}})->callback()},
                           {"v1.1", tree.fixed({{piece, table.callback()}})->callback()}});
    };
    tree.install(byVersion("single", tables.singlePatch), HttpMethod::PATCH);
    tree.install(byVersion("bulk", tables.bulkPost), HttpMethod::POST);

    HttpRestEndpoint* optionsSingle =
        tree.fixed({{"senders", tree.ids(true, tables.stagedOptions.callback())->callback()},
                    {"receivers", tree.ids(false, tables.stagedOptions.callback())->callback()}});
    HttpRestEndpoint* optionsV11 =
        tree.fixed({{"bulk", tables.bulkOptions.callback()}, {"single", optionsSingle->callback()}});
    tree.install(tree.fixed({{"v1.1", optionsV11->callback()}}), HttpMethod::OPTIONS);
}
