// What the IS-05 pages and the PATCH handlers share: the lookup of the
// resource a request names and the answer of an IS-05 document.
#pragma once

#include <string>

struct HttpResMessage;

namespace vantrel {
namespace nmos {
class SenderReceiverBase;
}
}  // namespace vantrel

// The sender (isSender) or receiver of gNode with that id; null for none.
vantrel::nmos::SenderReceiverBase* is05FindResource(const std::string& id, bool isSender);
// A printed staged or active document as the body; "{}" for a resource that
// has none (no text).
void appendIs05Document(HttpResMessage* response, const char* text);
