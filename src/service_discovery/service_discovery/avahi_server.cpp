// The discovery thread's embedded avahi-core server, used for unicast DNS-SD
// only: it publishes nothing, keeps no multicast cache and talks mDNS only on
// the configured interface. It runs on the loop's poll through a
// FilteredPoll, which keeps unicast answers with alias loops away from it.
#include <avahi-common/error.h>
#include <avahi-core/publish.h>
#include <avahi-common/strlst.h>

#include <algorithm>

#include "service_discovery/avahi/server_creation.h"
#include "service_discovery/service_discovery/avahi_dns_client_internal.h"
#include "service_discovery/mdns/mdns.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "util/log.h"
#include "util/thread_check.h"

namespace vantrel {

void ServiceDiscovery::sweepAbandonedLookups() {
    // avahi-core 0.8 frees the browsers and lookups it is told to free only in
    // a sweep that runs after each mDNS datagram it reads, or a second after
    // an entry group is freed. With no mDNS traffic they would pile up, by
    // every query: an empty entry group, made and freed at once, has the
    // sweep run (at most one is due at a time; the group goes with it).
    if (!server) return;
    if (AvahiSEntryGroup* group = avahi_s_entry_group_new(server, nullptr, nullptr)) avahi_s_entry_group_free(group);
}

void ServiceDiscovery::initAvahiServer() {
    VTL_ASSERT_THREAD(onLoop(), "the discovery thread");
    if (server) avahi_server_free(server);
    server = nullptr;
    // A fresh server caches nothing: neither does a fresh guard.
    aliasGuard = AliasLoopGuard();
    serverPoll = std::make_unique<FilteredPoll>(
        loop.api,
        [](int fd) {
            const int port = boundUdpPort(fd);
            return port >= 0 && port != MDNS_PORT;  // the wide-area sockets
        },
        [this](const uint8_t* answer, size_t size, const sockaddr_storage& from) {
            return admitDnsAnswer(aliasGuard, answer, size, from);
        });

    AvahiServerConfig settings;
    avahi_server_config_init(&settings);
    settings.use_ipv4 = (config.flags & SERVICE_DISCOVERY_USE_IPV4) ? 1 : 0;
    settings.use_ipv6 = (config.flags & SERVICE_DISCOVERY_USE_IPV6) ? 1 : 0;
    settings.publish_hinfo = 0;
    settings.publish_addresses = 0;
    settings.publish_workstation = 0;
    settings.publish_domain = 0;
    settings.n_cache_entries_max = 0;
    // avahi-core joins the mDNS group on every interface it may use: only the
    // configured one (none when no name is set, since no interface has an empty name).
    settings.allow_interfaces = avahi_string_list_new(config.mcastIfName.c_str(), nullptr);
    if (!config.dnsIps.empty()) {
        settings.enable_wide_area = 1;
        const size_t count = std::min<size_t>(config.dnsIps.size(), AVAHI_WIDE_AREA_SERVERS_MAX);
        unsigned parsed = 0;
        for (size_t i = 0; i < count; ++i) {
            VTL_TRACE("Using unicast %d dns ip %s\n", static_cast<int>(i), config.dnsIps[i].c_str());
            // One that does not parse takes a place among the four but is left
            // out: its zeroed slot would be 0.0.0.0, that is this host's own port 53.
            if (avahi_address_parse(config.dnsIps[i].c_str(), AVAHI_PROTO_UNSPEC, &settings.wide_area_servers[parsed]))
                ++parsed;
        }
        settings.n_wide_area_servers = parsed;  // none: every lookup finds nothing
    }
    int error = 0;
    server = newServerOneAtATime(serverPoll->poll(), &settings, nullptr, nullptr, &error);
    serverError = server ? 0 : error;
    avahi_server_config_free(&settings);
}

}  // namespace vantrel
