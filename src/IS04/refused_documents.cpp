// Documents refused with 400, by registry and resource.
#include "IS04/is04_internal.h"

namespace vantrel {

// The API version is part of the key, so a refusal under v1.2 does not hold back a post to the
// same URL under v1.3.
std::string RefusedDocuments::registryKey(const RdsThread::RdsInfo& registry) {
    return registry.url + " " + registry.apiVersion;
}

// Compares contents, not pointers: the text must match the refused one byte for byte, and it must
// not be null.
bool RefusedDocuments::refusedUnchanged(const RdsThread::RdsInfo& registry, const std::string& resourceId,
                                        const char* text) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto byRegistry = mByRegistry.find(registryKey(registry));
    if (byRegistry == mByRegistry.end()) return false;
    const auto refused = byRegistry->second.find(resourceId);
    return refused != byRegistry->second.end() && refused->second == text;
}

void RefusedDocuments::refused(const RdsThread::RdsInfo& registry, const std::string& resourceId, const char* text) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Creates the registry's entry on first use and replaces an earlier refused text, so one text
    // is kept per resource and registry.
    mByRegistry[registryKey(registry)][resourceId] = text;
}

void RefusedDocuments::accepted(const RdsThread::RdsInfo& registry, const std::string& resourceId) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto byRegistry = mByRegistry.find(registryKey(registry));
    if (byRegistry == mByRegistry.end()) return;
    byRegistry->second.erase(resourceId);
    // Dropping an emptied entry keeps the map from collecting registries that hold no refusals.
    if (byRegistry->second.empty()) mByRegistry.erase(byRegistry);
}

void RefusedDocuments::forget(const std::string& resourceId) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto byRegistry = mByRegistry.begin(); byRegistry != mByRegistry.end();) {
        byRegistry->second.erase(resourceId);
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        byRegistry = byRegistry->second.empty() ? mByRegistry.erase(byRegistry) : std::next(byRegistry);
    }
}

}  // namespace vantrel
