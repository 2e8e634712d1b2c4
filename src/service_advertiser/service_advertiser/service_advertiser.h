// DNS-SD advertisement of the node as "_nmos-node._tcp" (interface).
#pragma once

#include <string>

#include <cjson/cJSON.h>

#include "resource/resource.h"

namespace vantrel {

struct ServiceAdvertiserConfig {
    std::string mcastIfName;
    std::string domainName;
};

struct ServiceAdvertiser;  // opaque

ServiceAdvertiser* service_advertiser_create();
ServiceAdvertiserConfig service_advertiser_config_from_json(const cJSON* dnsSd);
bool service_advertiser_start(ServiceAdvertiser* advertiser, const ServiceAdvertiserConfig& config);
void service_advertiser_update_txt(ServiceAdvertiser* advertiser, nmos::Resource::Type type);
void service_advertiser_stop(ServiceAdvertiser* advertiser);
void service_advertiser_wait(ServiceAdvertiser* advertiser);
void service_advertiser_destroy(ServiceAdvertiser* advertiser);

}  // namespace vantrel
