// An IS-04 source: a child of a device and the parent of the flows made from
// it. The flows keep its grain rate, sample rate and channels in step with
// their format; the node switches its clock on PTP lock changes.
#pragma once

#include "resource/resource.h"

namespace vantrel {
namespace nmos {

class Device;

class Source : public Resource {
public:
    Source(Device* device, const char* name, const cJSON* config);
    Type type() const override { return Type::Source; }
    bool initRegistration(const cJSON* config) override;

    // Each replaces its member and re-versions. Called with the calling flow's
    // registration mutex held: lock order flow, then source.
    void updateGrainRate(int numerator, int denominator);
    void updateSampleRate(int numerator, int denominator);
    void updateChannels(int count);
    // Names the node's last PTP clock when locked, its last internal clock otherwise.
    void updateClockResource(bool locked);

private:
    void replaceMember(const char* key, cJSON* value);
};

}  // namespace nmos
}  // namespace vantrel
