/*
 * Builds a node from JSON text for the tests and gives its state back as text that can be compared
 * with literals. finish() wraps the fixed device, sources and flows and the test's own resources
 * in one configuration, creates the node from it and completes the set-up; the destructor destroys
 * that node. The lookups by name and the event loop use the node, so finish() has to come first.
 * The free functions work on an endpoint found that way: those for documents and registration data
 * hold the matching mutex, those for legs and bindings take none.
 */
#include "endpoint_node.h"

#include <event2/event.h>

#include "sender_receiver_base/privacy_members_internal.h"
#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

namespace vantrel_test {

using vantrel::nmos::Node;
using vantrel::nmos::SenderReceiverBase;

const TestInterface kEth0{"eth0", "10.0.0.1", "02-00-00-00-00-01"};
const TestInterface kEth1{"eth1", "10.0.1.1", "02-00-00-00-00-02"};
const TestInterface kEth0NoAddress{"eth0", "", "02-00-00-00-00-01"};
const TestInterface kEth1NoAddress{"eth1", "", "02-00-00-00-00-02"};

namespace {

// Object members without the enclosing braces and without a trailing comma, because finish() puts
// them inside "resources" and adds the comma itself when more follows.
const char kFlows[] = R"(
    "dev": {"type": "device"},
    "vsrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:video"},
    "vflow": {"type": "flow", "parent": "vsrc", "media_type": "video/raw", "frame_width": 1920, "frame_height": 1080,
              "frame_rate": "50", "colorspace": "YCR422", "colorimetry": "BT709", "bit_depth": 10,
              "interlace_mode": "progressive"},
    "xsflow": {"type": "flow", "parent": "vsrc", "media_type": "video/jxsv", "frame_width": 3840, "frame_height": 2160,
               "frame_rate": "30", "colorspace": "YCR422", "colorimetry": "BT709", "bit_depth": 10},
    "iflow": {"type": "flow", "parent": "vsrc", "media_type": "video/raw", "frame_width": 1280, "frame_height": 720,
              "frame_rate": "60", "colorspace": "RGB", "colorimetry": "BT709", "bit_depth": 8, "ipmx": true},
    "asrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:audio"},
    "aflow": {"type": "flow", "parent": "asrc", "media_type": "audio/L24", "sample_mode": "L24", "sample_rate": 48000,
              "bit_depth": 24},
    "iaflow": {"type": "flow", "parent": "asrc", "media_type": "audio/L16", "sample_mode": "L16", "sample_rate": 48000,
               "bit_depth": 16, "ipmx": true},
    "dsrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:data"},
    "dflow": {"type": "flow", "parent": "dsrc", "media_type": "video/smpte291"})";

// The text is complete before the guard releases the mutex, so the caller holds a copy that later
// changes to the document don't affect.
std::string locked(std::mutex& mutex, const cJSON* document) {
    std::lock_guard<std::mutex> lock(mutex);
    return compact(document);
}

}  // namespace

EndpointNode::EndpointNode(std::vector<TestInterface> interfaces) { application.interfaces = std::move(interfaces); }

// The node is null if finish() was not called. The application is a member and so is still alive
// while the node is destroyed here.
EndpointNode::~EndpointNode() {
    if (node) vantrel::nmos::nmos_node_destroy(node);
}

// Call it once per object: a second call would overwrite the pointer to the first node, which the
// destructor could then no longer destroy. The node is set even when the result is false.
bool EndpointNode::finish(const std::string& resources, const std::vector<std::string>& names,
                          const std::string& patch) {
    std::string list;
    // The names "vflow" and "e" become "vflow", "e" with their quotes, ready to go between the
    // brackets of the list.
    for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    // The node type "t" selects the list of names to create. The comma is added only when there
    // are resources, since a trailing one would not be valid JSON. The manifest test relies on
    // port 8080.
    const std::string config = R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": [)" +
                               list + R"(]}, "resources": {)" + kFlows + (resources.empty() ? "" : ", " + resources) +
                               "}}}";
    std::vector<std::string> configs{config};
    if (!patch.empty()) configs.push_back(patch);
    node = createNode(application, configs);
    return vantrel::nmos::nmos_node_finish_config(node);
}

vantrel_host::SimulatedSystem& EndpointNode::host() { return *application.system; }

// The cast gives null for a resource of another type as well as for a name that isn't found, so
// tests check the result before using it.
vantrel::nmos::Sender* EndpointNode::sender(const std::string& name) {
    return dynamic_cast<vantrel::nmos::Sender*>(node->getResourceWithName(name));
}

vantrel::nmos::Receiver* EndpointNode::receiver(const std::string& name) {
    return dynamic_cast<vantrel::nmos::Receiver*>(node->getResourceWithName(name));
}

// Callbacks run on the calling thread, and the call returns once nothing is ready.
void EndpointNode::runDueEvents() { event_base_loop(node->eventBase, EVLOOP_NONBLOCK); }

std::string stagedText(SenderReceiverBase& endpoint) { return locked(endpoint.stagedMutex, endpoint.staged); }

std::string activeText(SenderReceiverBase& endpoint) { return locked(endpoint.activeMutex, endpoint.active); }

// The result is JSON text, so a string value comes back with its quotes.
std::string dataMember(vantrel::nmos::Resource& resource, const std::vector<std::string>& path) {
    std::lock_guard<std::mutex> lock(resource.registrationMutex);
    return compact(vantrel::nmos::vtl_json_get(resource.data(), path));
}

// Both mutexes are held throughout, active before staged; other code that needs both must take
// them in that order to avoid a deadlock. The endpoint owns its documents, so the old one is
// deleted and release() hands the parsed one over.
void setDocuments(SenderReceiverBase& endpoint, const std::string& staged, const std::string& active) {
    std::lock_guard<std::mutex> activeLock(endpoint.activeMutex);
    std::lock_guard<std::mutex> stagedLock(endpoint.stagedMutex);
    if (!staged.empty()) {
        cJSON_Delete(endpoint.staged);
        endpoint.staged = parse(staged.c_str()).release();
    }
    if (!active.empty()) {
        cJSON_Delete(endpoint.active);
        endpoint.active = parse(active.c_str()).release();
    }
}

std::string bindingsText(const SenderReceiverBase& endpoint) {
    std::string text;
    for (const std::string& binding : endpoint.interfaceBindings) text += (text.empty() ? "" : ",") + binding;
    return text;
}

std::string legText(const vantrel::nmos::TransportParam& leg) {
    std::string text = std::to_string(leg.source_port) + "/" + std::to_string(leg.destination_port) +
                       " dest=" + leg.destination_ip + " src=" + leg.source_ip + " mcast=" + leg.multicast_ip +
                       " rtp=" + (leg.rtp_enabled ? "1" : "0") + " pt=" + std::to_string(leg.rtp_payload);
    if (leg.rtcp_enabled || !leg.rtcp_destination_ip.empty() || leg.rtcp_destination_port != -1 ||
        leg.rtcp_source_port != -1)
        text += " rtcp=" + std::string(leg.rtcp_enabled ? "1:" : "0:") + std::to_string(leg.rtcp_source_port) + "/" +
                std::to_string(leg.rtcp_destination_port) + ":" + leg.rtcp_destination_ip;
    // Unset is -1, so an offset of 0 is still printed.
    if (leg.ext_link_offset_delay != -1) text += " link=" + std::to_string(leg.ext_link_offset_delay);
    std::string joined;
    bool any = false;
    for (const vantrel::nmos::PrivacyMember& member : vantrel::nmos::kPrivacyMembers) {
        const std::string& value = leg.*member.field;
        // The comma depends on the position in the table, not on the text so far, so empty values
        // keep their place: "RTP" in the first field alone gives "RTP" followed by one comma for
        // each further field.
        joined += (&member == vantrel::nmos::kPrivacyMembers ? "" : ",") + value;
        any = any || !value.empty();
    }
    if (any) text += " privacy=" + joined;
    return text;
}

std::string legsText(const std::vector<vantrel::nmos::TransportParam>& legs) {
    std::string text;
    for (const vantrel::nmos::TransportParam& leg : legs) text += (text.empty() ? "" : " | ") + legText(leg);
    return text;
}

}  // namespace vantrel_test
