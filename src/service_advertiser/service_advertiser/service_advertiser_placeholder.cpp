// Placeholder until the advertiser is built: it advertises nothing but keeps
// the TXT version counters.
#include "service_advertiser/service_advertiser/service_advertiser.h"

#include <atomic>

#include "vtl_json/vtl_json.h"

namespace vantrel {

struct ServiceAdvertiser {
    // Indexed by the numeric value of nmos::Resource::Type, so a type passed in must have a value
    // from 0 to 5.
    ServiceAdvertiserConfig config;
    std::atomic<unsigned> versions[6] = {};
};

ServiceAdvertiser* service_advertiser_create() { return new ServiceAdvertiser; }

ServiceAdvertiserConfig service_advertiser_config_from_json(const cJSON* dnsSd) {
    ServiceAdvertiserConfig config;
    config.mcastIfName = nmos::vtl_json_get_str(dnsSd, "mcast_if_name", "");
    config.domainName = nmos::vtl_json_get_str(dnsSd, "domain_name", "");
    return config;
}

// Keeps a copy of the config and reports success at once; no thread starts here, which is why stop
// and wait have nothing to do.
bool service_advertiser_start(ServiceAdvertiser* advertiser, const ServiceAdvertiserConfig& config) {
    advertiser->config = config;
    return true;
}
void service_advertiser_update_txt(ServiceAdvertiser* advertiser, nmos::Resource::Type type) {
    // On an atomic the increment is one indivisible step, so two threads updating the same type
    // both count; past the largest unsigned value it wraps to 0.
    advertiser->versions[static_cast<int>(type)]++;
}
void service_advertiser_stop(ServiceAdvertiser*) {}
void service_advertiser_wait(ServiceAdvertiser*) {}
void service_advertiser_destroy(ServiceAdvertiser* advertiser) { delete advertiser; }

}  // namespace vantrel
