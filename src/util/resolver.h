// The resolver configuration behind the "auto" discovery settings.
#pragma once

#include <string>
#include <vector>

namespace vantrel {
namespace nmos {

// First search domain, "" when none.
std::string getNetworkDomainName();
// IPv4 name servers in dotted text, in order; servers of other families are skipped.
std::vector<std::string> getNetworkDnsIps();

}  // namespace nmos
}  // namespace vantrel
