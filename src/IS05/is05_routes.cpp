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

using vantrel::nmos::HttpRestComponentStaticEndpoint;
using vantrel::nmos::HttpRestEndpoint;
using Children = vantrel::nmos::TreeBuilder::Children;

// Gives a plain handler the same callback type as a nested endpoint, so both fit in a Children
// map.
HttpRestEndpoint::Callback leaf(const RouteHandler& handler) { return HttpRestEndpoint::callback(handler); }

// Holds the pages common to both versions; v1.1 adds the transport type through withTransportType.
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

// Takes the map by value, so the addition does not reach the v1.0 table. A "transporttype" entry
// already present would be kept, as emplace does not overwrite.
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
    HttpRestComponentStaticEndpoint bulkPost{
        {{"senders", leaf(CMBulkSendersPost)}, {"receivers", leaf(CMBulkReceiversPost)}}};
    HttpRestComponentStaticEndpoint bulkOptions{
        {{"senders", leaf(CMBulkSenderReceiverOptions)}, {"receivers", leaf(CMBulkSenderReceiverOptions)}}};
    HttpRestComponentStaticEndpoint stagedOptions{{{"staged", leaf(CMSenderReceiverStagedOption)}}};
};

// The tables outlive the call, which the trees rely on, since they keep using the callbacks. They
// must not go on a server's endpoint list, as the server would then delete objects it does not
// own.
PageTables& pageTables() {
    static PageTables tables;  // thread-safe first construction
    return tables;
}

constexpr char kPrefix[] = "/x-nmos/connection*";

}  // namespace

void is05_add_routes(vantrel::nmos::Node* node) {
    PageTables& tables = pageTables();
    vantrel::nmos::TreeBuilder tree(node->httpServer());
    // The ids of the node's senders or receivers at the time of each request.
    auto senderIds = [&](HttpRestEndpoint::Callback child) {
        return tree.resources([node] { return node->senders(); },
                              [node](const std::string& id) { return node->getSenderWithId(id); }, std::move(child));
    };
    auto receiverIds = [&](HttpRestEndpoint::Callback child) {
        return tree.resources([node] { return node->receivers(); },
                              [node](const std::string& id) { return node->getReceiverWithId(id); }, std::move(child));
    };

    auto singlePages = [&](HttpRestComponentStaticEndpoint& senderPages,
                           HttpRestComponentStaticEndpoint& receiverPages) {
        return tree.fixed({{"senders", senderIds(senderPages.callback())->callback()},
                           {"receivers", receiverIds(receiverPages.callback())->callback()}});
    };
    HttpRestEndpoint* getV10 =
        tree.fixed({{"bulk", tables.bulkGet.callback()},
                    {"single", singlePages(tables.senderPagesV10, tables.receiverPagesV10)->callback()}});
    HttpRestEndpoint* getV11 =
        tree.fixed({{"bulk", tables.bulkGet.callback()},
                    {"single", singlePages(tables.senderPagesV11, tables.receiverPagesV11)->callback()}});
    tree.install(tree.fixed({{"v1.0", getV10->callback()}, {"v1.1", getV11->callback()}}), HttpMethod::GET, kPrefix);

    auto byVersion = [&](const char* piece, HttpRestComponentStaticEndpoint& table) {
        return tree.fixed({{"v1.0", tree.fixed({{piece, table.callback()}})->callback()},
                           {"v1.1", tree.fixed({{piece, table.callback()}})->callback()}});
    };
    tree.install(byVersion("single", tables.singlePatch), HttpMethod::PATCH, kPrefix);
    tree.install(byVersion("bulk", tables.bulkPost), HttpMethod::POST, kPrefix);

    HttpRestEndpoint* optionsSingle =
        tree.fixed({{"senders", senderIds(tables.stagedOptions.callback())->callback()},
                    {"receivers", receiverIds(tables.stagedOptions.callback())->callback()}});
    HttpRestEndpoint* optionsV11 =
        tree.fixed({{"bulk", tables.bulkOptions.callback()}, {"single", optionsSingle->callback()}});
    tree.install(tree.fixed({{"v1.1", optionsV11->callback()}}), HttpMethod::OPTIONS, kPrefix);
}
