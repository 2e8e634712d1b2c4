// The resolver configuration (/etc/resolv.conf, LOCALDOMAIN, the host name's
// domain), read afresh at every call into a private resolver state, so that
// calls from different threads do not share one.
#include "util/resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>

namespace vantrel {
namespace nmos {

namespace {

// Runs `use` on a freshly loaded resolver state; false when it cannot be loaded.
template <typename Use>
bool withResolverState(Use use) {
    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0) return false;  // nothing to close then
    use(state);
    res_nclose(&state);
    return true;
}

}  // namespace

std::string getNetworkDomainName() {
    std::string domain;
    withResolverState([&](const struct __res_state& state) {
        if (state.dnsrch[0]) domain = state.dnsrch[0];
    });
    return domain;
}

std::vector<std::string> getNetworkDnsIps() {
    std::vector<std::string> servers;
    withResolverState([&](const struct __res_state& state) {
        for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
            // glibc keeps IPv6 servers elsewhere and leaves the family of their
            // IPv4 slot at 0: only real IPv4 entries are servers here.
            const sockaddr_in& address = state.nsaddr_list[i];
            if (address.sin_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) servers.emplace_back(text);
        }
    });
    return servers;
}

}  // namespace nmos
}  // namespace vantrel
