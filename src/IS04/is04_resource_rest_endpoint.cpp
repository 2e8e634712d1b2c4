/*
 * Serves one collection according to how many path parts remain: none gives the whole array, one
 * gives a single resource, and anything else ends in the 404. The two functions passed at
 * construction supply the resources.
 */
#include "IS04/is04_resource_rest_endpoint.h"

#include <mutex>

#include "IS04/resource_not_found.h"
#include "http_headers/http_headers.h"
#include "resource/resource.h"
#include "util/json_response.h"
#include "util/log.h"

using vantrel::nmos::Resource;

IS04ResourceRestEndpoint::IS04ResourceRestEndpoint(const ListFunction& listFunction, const FindFunction& findFunction)
    : mListFunction(listFunction), mFindFunction(findFunction) {}

void IS04ResourceRestEndpoint::handle(const std::vector<std::string>& parts, size_t index, HttpReqMessage*,
                                      HttpResMessage* response) {
    VTL_TRACE("index=%d size=%d\n", static_cast<int>(index), static_cast<int>(parts.size()));
    if (index == parts.size()) {  // the collection itself
        response->appendToBuf(header, 0);
        const std::vector<const Resource*> resources = mListFunction();
        response->appendToBuf("[\n\t", 0);
        // Returns early because the closing bracket is otherwise written by the loop, which would
        // not run here.
        if (resources.empty()) {
            response->appendToBuf("]", 0);
            return;
        }
        for (size_t i = 0; i < resources.size(); ++i) {
            std::lock_guard<std::mutex> lock(resources[i]->registrationMutex);
            vantrel::nmos::appendJsonToBuf(response, resources[i]->data());
            // With two resources, the first is followed by the comma and the second by the closing
            // bracket.
            response->appendToBuf(i + 1 < resources.size() ? ",\n\t" : "\n]", 0);
        }
        return;
    }
    if (index + 1 == parts.size()) {
        // The success header waits for a match, so a miss can still fall through to header404.
        if (const Resource* resource = mFindFunction(parts[index])) {
            response->appendToBuf(header, 0);
            std::lock_guard<std::mutex> lock(resource->registrationMutex);
            vantrel::nmos::appendJsonToBuf(response, resource->data());
            return;
        }
    }
    // No resource has that id, or the path goes on after it.
    response->appendToBuf(header404, 0);
    response->appendToBuf(resourceNotFoundBody, 0);
}
