// Reading values out of the text form of a TXT record.
#include "service_discovery/service_discovery/avahi_dns_client_internal.h"

namespace vantrel {

std::optional<std::string> extractTxtValue(const std::string& key, const std::string& txt) {
    const size_t at = txt.find(key);
    if (at == std::string::npos) return std::nullopt;
    const size_t begin = at + key.size();
    const size_t end = txt.find('"', begin);
    if (end == std::string::npos) return std::nullopt;
    return txt.substr(begin, end - begin);
}

}  // namespace vantrel
