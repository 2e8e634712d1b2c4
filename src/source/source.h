// An IS-04 source: a child of a device and the parent of the flows made from
// it. The flows keep its grain rate, sample rate and channels in step with
// their format; the node switches its clock on PTP lock changes.
#pragma once

#include <string>

#include "resource/resource.h"

namespace vantrel {
namespace nmos {

class Device;

class Source : public Resource {
public:
    Source(Device* device, const char* name, const cJSON* config);
    Type type() const override { return Type::Source; }
    bool initRegistration(const cJSON* config) override;

    // Each replaces its member and re-versions it with `version`. Called with
    // the calling flow's registration mutex held (lock order flow, then
    // source), so the flow reads the version from the host's clock before it
    // takes its mutex (Resource::versionNow).
    void updateGrainRate(int numerator, int denominator, const std::string& version);
    void updateSampleRate(int numerator, int denominator, const std::string& version);
    void updateChannels(int count, const std::string& version);
    // Names the node's last PTP clock when locked, its last internal clock otherwise.
    void updateClockResource(bool locked);

private:
    void replaceMember(const char* key, cJSON* value, const std::string& version);
};

}  // namespace nmos
}  // namespace vantrel
