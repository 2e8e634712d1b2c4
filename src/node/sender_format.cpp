// A sender's format read again from the host (after its notification, or when
// the host asks): the new values go into the sender and its flow, and both
// are re-registered, the sender once, through its flow. Values the host leaves at their presets count as unset
// where a bound or a set value is asked for.
#include "flow/flow.h"
#include "node/node_private.h"
#include "sender/sender.h"
#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

void copyIfSet(const std::string& value, std::string& field) {
    if (!value.empty()) field = value;
}

void copyIfPositive(int value, int& field) {
    if (value > 0) field = value;
}

// False when the host has no format; then nothing changes.
bool readVideoFormat(Node* node, Sender& sender, Flow& flow) {
    System::GetVideoFormat format;
    format.resourceId = sender.resourceId;
    node->system->getVideoFormat(format);
    VTL_TRACE("New Video Sender Format params: %s %s %d %d %d %s\n", format.interlaceMode.c_str(),
              format.colorspace.c_str(), format.bitDepth, format.width, format.height, format.frameRate.c_str());
    if (format.frameRate == "NONE") {
        VTL_INFO("Tried to read video format from system interface but none has been set\n");
        return false;
    }
    flow.jpegXs = format.jpegXs;
    if (flow.jpegXs) {
        System::GetJpegXsVideoInfo info;
        info.resourceId = sender.resourceId;
        node->system->getJpegXsVideoInfo(info);
        copyIfPositive(info.bandwidth, flow.bit_rate);
        copyIfSet(info.level, flow.level);
        copyIfSet(info.sublevel, flow.sublevel);
        copyIfSet(info.profile, flow.profile);
    }
    // Interlace mode, sampling and frame rate as they come back, empty or not.
    flow.interlace_mode = format.interlaceMode;
    flow.colorspace = format.colorspace;
    copyIfPositive(format.bitDepth, flow.bit_depth);
    copyIfPositive(format.width, flow.frame_width);
    copyIfPositive(format.height, flow.frame_height);
    flow.frame_rate = format.frameRate;
    copyIfSet(format.colorimetry, flow.colorimetry);
    copyIfSet(format.transferCharacteristics, flow.transfer_characteristics);
    copyIfSet(format.packingMode, sender.packing_mode);
    return true;
}

void readAudioFormat(Node* node, Sender& sender, Flow& flow) {
    System::GetAudioFormat format;
    format.resourceId = sender.resourceId;
    node->system->getAudioFormat(format);
    VTL_TRACE("New Audio Sender Format Params: %d %s %d %d\n", format.channels, format.sampleMode.c_str(),
              format.sampleRate, format.packetTime);
    flow.sample_mode = format.sampleMode;
    copyIfPositive(format.sampleRate, flow.sample_rate);
    flow.channels = format.channels;  // -1: not reported
    if (format.channels >= 0) sender.num_channels = format.channels;
    copyIfPositive(format.packetTime, sender.packet_time);
}

}  // namespace

void senderFormatChanged(Node* node, const std::string& resourceId) {
    Sender* sender = node->getSenderWithResourceId(resourceId);
    if (!sender) {
        VTL_ERROR("No sender resource found with resourceId: %s\n", resourceId.c_str());
        return;
    }
    Flow* flow = sender->flow();
    switch (sender->mediaType) {
        case Resource::MediaType::Video:
            if (!readVideoFormat(node, *sender, *flow)) return;
            break;
        case Resource::MediaType::Audio:
            readAudioFormat(node, *sender, *flow);
            break;
        case Resource::MediaType::Data:
            return;
    }
    // The flow re-registers its senders, this one among them.
    flow->updateRegistration(false);
}

void Node::querySenderAVFormat(const std::string& resourceId) { senderFormatChanged(gNode, resourceId); }

}  // namespace nmos
}  // namespace vantrel
