// The advertiser's embedded avahi-core server and the "_nmos-node._tcp"
// service it publishes: server and entry-group states, collisions and the TXT
// record. Everything here runs on the advertiser thread. The server runs on
// the loop's poll through a FilteredPoll that drops its own stale echoes.
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>

#include "node_facts/node_facts.h"
#include "service_advertiser/service_advertiser/service_advertiser_internal.h"
#include "service_advertiser/service_advertiser/stale_echo_internal.h"
#include "service_discovery/avahi/server_creation.h"
#include "service_discovery/mdns/mdns.h"
#include "util/log.h"
#include "util/thread_check.h"

namespace vantrel {

namespace {

// Publishes this node on the local network and keeps the announced record in step with its state.
// initAvahiServer makes the server, whose callback calls createServices once it runs; that fills
// an entry group, commits it and notes what was announced. A host name collision or a new
// registration drops the group, so that the next running state builds it again. republish compares
// the current record with publishedTxt and then updates it in place, waits for the throttle or
// starts over. The callbacks and methods share name, group and publishedTxt without a lock.
constexpr const char* kServiceType = "_nmos-node._tcp";

// avahi_string_list_add_pair puts each string in front, so the record carries
// them in the reverse order of the calls.
AvahiStringList* buildTxt(const ServiceAdvertiser& advertiser) {
    AvahiStringList* txt = nullptr;
    txt = avahi_string_list_add_pair(txt, "api_proto", advertiser.node && advertiser.node->secure() ? "https" : "http");
    txt = avahi_string_list_add_pair(txt, "api_ver", "v1.2,v1.3");
    txt = avahi_string_list_add_pair(txt, "api_auth", "false");
    // A registered node leaves peer-to-peer operation, and with it the counters.
    if (advertiser.registered) return txt;
    const struct {
        const char* key;
        ServiceAdvertiser::Counter counter;
    } counters[] = {{"ver_slf", ServiceAdvertiser::VerSlf}, {"ver_src", ServiceAdvertiser::VerSrc},
                    {"ver_flw", ServiceAdvertiser::VerFlw}, {"ver_dvc", ServiceAdvertiser::VerDvc},
                    {"ver_snd", ServiceAdvertiser::VerSnd}, {"ver_rcv", ServiceAdvertiser::VerRcv}};
    // The temporary from std::to_string lives until the call returns, which is enough because the
    // list copies the text.
    for (const auto& entry : counters)
        txt = avahi_string_list_add_pair(txt, entry.key, std::to_string(advertiser.versions[entry.counter]).c_str());
    return txt;
}

// The TXT record as text, to tell whether it changed.
std::string txtText(AvahiStringList* txt) {
    // The text comes from avahi's allocator, so avahi_free has to release it once it is copied; a
    // null result becomes an empty string.
    char* text = avahi_string_list_to_string(txt);
    const std::string copy = text ? text : "";
    avahi_free(text);
    return copy;
}

void serverState(ServiceAdvertiser* advertiser, AvahiServer* server, AvahiServerState state) {
    switch (state) {
        case AVAHI_SERVER_RUNNING:
            // Only a missing group is built here: the collision and registering cases clear it
            // through dropGroup, so the service comes back when the server runs again.
            if (!advertiser->group)
                advertiser->createServices(server);
            else
                VTL_INFO("AVAHI_SERVER_RUNNING\n");
            return;
        case AVAHI_SERVER_COLLISION: {
            char* alternative = avahi_alternative_host_name(avahi_server_get_host_name(server));
            VTL_ERROR("Host name collision, retrying with '%s'\n", alternative);
            const int result = avahi_server_set_host_name(server, alternative);
            avahi_free(alternative);
            // With no new host name to continue under, the loop is ended. This callback already
            // runs on the loop's thread, where the quit flag may be set directly.
            if (result < 0) {
                VTL_ERROR("Failed to set new host name: %s\n", avahi_strerror(result));
                avahi_simple_poll_quit(advertiser->loop.poll());
                return;
            }
            advertiser->dropGroup();
            VTL_INFO("AVAHI_SERVER_REGISTERING reset group\n");
            return;
        }
        case AVAHI_SERVER_REGISTERING:
            advertiser->dropGroup();
            VTL_INFO("AVAHI_SERVER_REGISTERING reset group\n");
            return;
        case AVAHI_SERVER_FAILURE:
            VTL_ERROR("Server failure: %s\n", avahi_strerror(avahi_server_errno(server)));
            return;
        case AVAHI_SERVER_INVALID:
            return;
    }
}

// Called from avahi's C code, through which no exception may pass: a std::exception is logged
// here, and one of another type ends the program through noexcept. The same holds for
// entry_group_callback.
void server_callback(AvahiServer* server, AvahiServerState state, void* userdata) noexcept {
    try {
        serverState(static_cast<ServiceAdvertiser*>(userdata), server, state);
    } catch (const std::exception& error) {
        VTL_ERROR("advertiser server callback failed: %s\n", error.what());
    }
}

void groupState(ServiceAdvertiser* advertiser, AvahiServer* server, AvahiEntryGroupState state) {
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            VTL_INFO("Service '%s' successfully established.\n", advertiser->name.c_str());
            return;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // avahi derives the next name from the present one, for example "x" to "x #2". It must
            // be stored before createServices runs, which reads it and reuses the collided group.
            char* alternative = avahi_alternative_service_name(advertiser->name.c_str());
            advertiser->name = alternative;
            avahi_free(alternative);
            VTL_ERROR("Service name collision, renaming service to '%s'\n", advertiser->name.c_str());
            advertiser->createServices(server);
            return;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            VTL_ERROR("Entry group failure: %s\n", avahi_strerror(avahi_server_errno(server)));
            avahi_simple_poll_quit(advertiser->loop.poll());
            return;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            return;
    }
}

void entry_group_callback(AvahiServer* server, AvahiSEntryGroup* group, AvahiEntryGroupState state,
                          void* userdata) noexcept {
    auto* advertiser = static_cast<ServiceAdvertiser*>(userdata);
    if (group != advertiser->group) return;  // one already given up
    try {
        groupState(advertiser, server, state);
    } catch (const std::exception& error) {
        VTL_ERROR("advertiser entry group callback failed: %s\n", error.what());
    }
}

}  // namespace

// The first interface alone supplies the MAC part. With no node the result is "nmos-node--0"; a
// node without interfaces also leaves that part empty but keeps its port.
std::string service_advertiser_name(const nmos::NodeFacts* node) {
    std::string mac;
    if (node) {
        const std::vector<nmos::NodeFacts::Interface> interfaces = node->interfaces();
        if (!interfaces.empty()) mac = interfaces[0].mac;
    }
    return "nmos-node-" + mac + "-" + std::to_string(node ? node->port() : 0);
}

// May be called with no group. Clearing publishedTxt makes publishedInPlace false; nulling group
// lets the next running state build a new one and makes entry_group_callback ignore calls for the
// old one.
void ServiceAdvertiser::dropGroup() {
    publishedTxt.clear();
    if (!group) return;
    avahi_s_entry_group_reset(group);
    avahi_s_entry_group_free(group);
    group = nullptr;
}

// An in-place update needs a record that was committed and has not since collided or failed. A new
// group whose add or commit failed leaves publishedTxt empty, so republish rebuilds it.
bool ServiceAdvertiser::publishedInPlace() const {
    if (!group || publishedTxt.empty()) return false;
    const AvahiEntryGroupState state = avahi_s_entry_group_get_state(group);
    return state == AVAHI_ENTRY_GROUP_REGISTERING || state == AVAHI_ENTRY_GROUP_ESTABLISHED;
}

void ServiceAdvertiser::republish() {
    if (!publishedInPlace()) {
        dropGroup();
        createServices(server);
        return;
    }
    AvahiStringList* txt = buildTxt(*this);
    const std::string text = txtText(txt);
    const AnnouncementThrottle::Clock::time_point now = AnnouncementThrottle::Clock::now();
    const AnnouncementThrottle::Clock::time_point due = throttle.earliest(now);
    if (text == publishedTxt) {
        // Nothing to announce.
    } else if (due > now) {
        // duration_cast rounds down, so one millisecond is added to keep the timer from firing
        // early: 400.7 ms becomes 400, then 401. publishedTxt stays as it was, so the change still
        // counts as unannounced.
        modifyEvent.armIn(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
    } else {
        // Interface, name and type have to match those the service was added with, which is why
        // createServices stores publishedInterface. publishedTxt moves on only after success, so
        // after a failure the next call still finds a difference.
        const int result = avahi_server_update_service_txt_strlst(server, group, publishedInterface, AVAHI_PROTO_UNSPEC,
                                                                  static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                                  kServiceType, nullptr, txt);
        if (result < 0) {
            VTL_ERROR("Failed to update the TXT record of _nmos-node._tcp: %s\n", avahi_strerror(result));
        } else {
            publishedTxt = text;
            throttle.announced(now);
        }
    }
    avahi_string_list_free(txt);
}

void ServiceAdvertiser::initAvahiServer() {
    VTL_ASSERT_THREAD(loop.onLoop(), "the advertiser thread");
    // The old server has to go before serverPoll is replaced below, since it runs on that poll. As
    // its group is freed with it, group is merely nulled: calling dropGroup after this would touch
    // freed memory.
    if (server) avahi_server_free(server);  // the entry group goes with it
    server = nullptr;
    group = nullptr;
    publishedTxt.clear();
    // Starts again from the base name, discarding one chosen after an earlier collision. It must
    // be set before the server is made, because the callback may reach createServices during
    // creation.
    name = service_advertiser_name(node);
    // The first function picks the sockets by their bound port; the second returns false to drop a
    // datagram. It reads name and publishedTxt through this at each call, so renames and record
    // updates take effect without a new poll.
    serverPoll = std::make_unique<FilteredPoll>(
        loop.api, [](int fd) { return boundUdpPort(fd) == MDNS_PORT; },
        [this](const uint8_t* datagram, size_t size, const sockaddr_storage& from) {
            if (!isStaleEcho(datagram, size, from, name + "." + kServiceType + ".local.", publishedTxt)) return true;
            VTL_TRACE_AS("initAvahiServer", "our own earlier TXT record heard again: dropped\n");
            return false;
        });

    AvahiServerConfig settings;
    avahi_server_config_init(&settings);
    // avahi_server_config_free releases this string, so the settings need a copy from avahi's
    // allocator, not a pointer into name.
    settings.host_name = avahi_strdup(name.c_str());
    settings.use_ipv4 = (config.flags & SERVICE_DISCOVERY_USE_IPV4) ? 1 : 0;
    settings.use_ipv6 = (config.flags & SERVICE_DISCOVERY_USE_IPV6) ? 1 : 0;
    // The host's addresses are still published: the service's host name needs them.
    settings.publish_workstation = 0;
    // Only the configured interface (none when no name is set).
    settings.allow_interfaces = avahi_string_list_new(config.mcastIfName.c_str(), nullptr);
    int error = 0;
    // The server reports its first states from inside avahi_server_new; the
    // callback works on the server it is given.
    AvahiServer* created = newServerOneAtATime(serverPoll->poll(), &settings, server_callback, this, &error);
    avahi_server_config_free(&settings);
    if (!created) {
        VTL_ERROR("Failed to create server: %s\n", avahi_strerror(error));
        return;
    }
    server = created;
}

// Reached from the running state with no group, after a service name collision with the group
// kept, and from republish after dropGroup. If the interface is missing or a call fails,
// publishedTxt is not updated.
void ServiceAdvertiser::createServices(AvahiServer* avahiServer) {
    AvahiStringList* txt = buildTxt(*this);
    if (!group) {
        group = avahi_s_entry_group_new(avahiServer, entry_group_callback, this);
        if (!group) {
            VTL_ERROR("avahi_entry_group_new() failed: %s\n", avahi_strerror(avahi_server_errno(avahiServer)));
            avahi_string_list_free(txt);
            return;
        }
    }
    // Zero is if_nametoindex's failure value and never a valid index, so it stands for both error
    // cases, and nothing is then added to the group.
    unsigned interfaceIndex = 0;
    if (config.mcastIfName.empty())
        VTL_ERROR("advertiser mcast interface name not set\n");
    else if ((interfaceIndex = if_nametoindex(config.mcastIfName.c_str())) == 0)
        VTL_ERROR("if_nametoindex() failed\n");
    if (interfaceIndex != 0) {
        const uint16_t port = static_cast<uint16_t>(node ? node->port() : 0);
        // The null domain and host leave both to the server: its default domain and its own host
        // name. Nothing is announced before the commit.
        int result = avahi_server_add_service_strlst(avahiServer, group, static_cast<AvahiIfIndex>(interfaceIndex),
                                                     AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                                                     name.c_str(), kServiceType, nullptr, nullptr, port, txt);
        if (result < 0) {
            VTL_ERROR("Failed to add _nmos-node._tcp service: %s\n", avahi_strerror(result));
        } else if ((result = avahi_s_entry_group_commit(group)) < 0) {
            VTL_ERROR("Failed to commit entry_group: %s\n", avahi_strerror(result));
        } else {
            // Recorded only after a successful commit: the text for later comparison, the
            // interface for in-place updates, and the time so that this announcement counts toward
            // the throttle.
            publishedTxt = txtText(txt);
            publishedInterface = static_cast<AvahiIfIndex>(interfaceIndex);
            throttle.announced(AnnouncementThrottle::Clock::now());
        }
    }
    avahi_string_list_free(txt);
}

}  // namespace vantrel
