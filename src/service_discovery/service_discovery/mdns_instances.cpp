// Pairing the records of a multicast query by name.
#include "service_discovery/service_discovery/mdns_instances_internal.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "util/log.h"
#include "util/number_text.h"
#include "util/string_util.h"

namespace vantrel {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// TXT version counters by key.
struct VersionKey {
    const char* key;
    int32_t ServiceInfo::*field;
};
const VersionKey kVersionKeys[] = {
    {"ver_slf", &ServiceInfo::ver_slf}, {"ver_src", &ServiceInfo::ver_src}, {"ver_flw", &ServiceInfo::ver_flw},
    {"ver_dvc", &ServiceInfo::ver_dvc}, {"ver_snd", &ServiceInfo::ver_snd}, {"ver_rcv", &ServiceInfo::ver_rcv},
};

// A field takes the first value heard for its key.
void applyTxtEntry(ServiceInfo& service, const std::string& key, const std::string& value) {
    if (key == "pri") {
        if (service.pri != -1) return;
        service.pri = nmos::decimalToInt(value);
        VTL_TRACE_AS("mdnsCallback", "Set pri %d\n", service.pri);
    } else if (key == "api_ver") {
        if (!service.apiVersions.empty()) return;
        service.apiVersions = nmos::splitString(value, ',');
        VTL_TRACE_AS("mdnsCallback", "Set api_str %s\n", value.c_str());
    } else if (key == "api_proto") {
        if (service.apiProto.empty()) service.apiProto = value;
    } else {
        for (const VersionKey& version : kVersionKeys) {
            if (key != version.key) continue;
            if (service.*version.field != -1) return;
            service.*version.field = nmos::decimalToInt(value);
            VTL_TRACE_AS("mdnsCallback", "Set %s %s\n", version.key, value.c_str());
            return;
        }
    }
}

}  // namespace

MdnsInstances::MdnsInstances(std::string type) : serviceType(lowerCase(std::move(type))) {}

bool MdnsInstances::isInstanceName(const std::string& name) const {
    return lowerCase(name).find(serviceType) != std::string::npos;
}

MdnsInstances::Instance* MdnsInstances::instance(const std::string& name) {
    if (!isInstanceName(name)) return nullptr;
    const auto found = byName.emplace(lowerCase(name), instances.size());
    if (found.second) {
        instances.emplace_back();
        instances.back().service.name = name;
    }
    return &instances[found.first->second];
}

void MdnsInstances::addPointer(const std::string& target) { instance(target); }

void MdnsInstances::addService(const std::string& owner, uint16_t port, const std::string& host,
                               const std::string& source) {
    Instance* named = instance(owner);
    if (!named || named->hasSrv) return;
    named->hasSrv = true;
    named->service.port = port;
    named->host = lowerCase(host);
    named->source = source;
}

void MdnsInstances::addTxt(const std::string& owner, const std::string& key, const std::string& value) {
    if (Instance* named = instance(owner)) applyTxtEntry(named->service, key, value);
}

void MdnsInstances::addAddress(const std::string& host, const std::string& address) {
    addresses.emplace(lowerCase(host), address);
}

std::vector<ServiceInfo> MdnsInstances::candidates() const {
    std::vector<ServiceInfo> services;
    for (const Instance& named : instances) {
        services.push_back(named.service);
        if (!named.hasSrv) continue;
        const auto address = addresses.find(named.host);
        services.back().address = address != addresses.end() ? address->second : named.source;
    }
    return services;
}

}  // namespace vantrel
