// An IS-04 device: hangs directly under the node and groups the sources,
// flows, senders and receivers below it. Its registration carries the IS-05
// Connection API controls, one per supported version (doubled on a node with
// a redundant control interface).
#pragma once

#include <set>
#include <string>

#include "resource/resource.h"

namespace vantrel {
namespace nmos {

class Device : public Resource {
public:
    Device(Resource* parent, const char* name, const cJSON* config);
    Type type() const override { return Type::Device; }
    bool initRegistration(const cJSON* config) override;

    // Recomputes every control's href; re-versions only when one changed.
    void updateConnectionUrls();
    void is08StateChanged();
};

}  // namespace nmos
}  // namespace vantrel

extern const std::set<std::string> gIS05SupportedVersions;  // {"v1.0", "v1.1"}
extern const std::set<std::string> gIS08SupportedVersions;  // {"v1.0"}
