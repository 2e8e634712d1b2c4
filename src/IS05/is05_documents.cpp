#include "IS05/is05_documents_internal.h"

#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "vantrel/nmos/http_route.h"

vantrel::nmos::SenderReceiverBase* is05FindResource(const std::string& id, bool isSender) {
    if (!gNode) return nullptr;
    if (isSender) return gNode->getSenderWithId(id);
    return gNode->getReceiverWithId(id);
}

void appendIs05Document(HttpResMessage* response, const char* text) {
    // The null test guards the dereference after it.
    response->appendToBuf(text && *text ? text : "{}", 0);
}
