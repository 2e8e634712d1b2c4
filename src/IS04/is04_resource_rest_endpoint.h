// One collection of the IS-04 Node API ("devices", "senders", ...): the whole
// collection as a JSON array, or one resource by its id. Every document is
// printed under its resource's registration mutex, one resource at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http_rest_endpoint/http_rest_endpoint.h"

namespace vantrel {
namespace nmos {
class Resource;
}
}  // namespace vantrel

class IS04ResourceRestEndpoint : public vantrel::nmos::HttpRestEndpoint {
public:
    // The collection in the node's order, copied anew on every call.
    using ListFunction = std::function<std::vector<const vantrel::nmos::Resource*>()>;
    // The resource of the collection with that id, or null.
    using FindFunction = std::function<const vantrel::nmos::Resource*(const std::string&)>;

    IS04ResourceRestEndpoint(const ListFunction& listFunction, const FindFunction& findFunction);

    // parts[index] is the id, when there is one; the request is not read.
    void handle(const std::vector<std::string>& parts, size_t index, HttpReqMessage* request,
                HttpResMessage* response) override;

    ListFunction mListFunction;
    FindFunction mFindFunction;
};
