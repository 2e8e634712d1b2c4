// Base of every NMOS resource of the node: its place in the resource tree, its
// IS-04 registration document (loaded from a template, completed from the
// resource's configuration) and its TAI versioning.
//
// Ownership: a resource owns its children and its registration document. The
// node's lists and name map hold plain pointers to the same objects.
// Threads: init and initRegistration run during set-up without locks; after
// that every writer of the document holds registrationMutex.
//
// For the host: the resources it is handed (System::ActivateResource::resource
// and the node's lookups) are read, never made or deleted by it; type() tells
// the kind, and id and name are its UUID and configuration name.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct cJSON;

namespace vantrel {
namespace nmos {

class Node;
class NodeFacts;

class Resource {
public:
    enum class Type : int { Node = 0, Device = 1, Sender = 2, Receiver = 3, Flow = 4, Source = 5 };
    enum class MediaType : int { Video = 1, Audio = 2, Data = 3 };

    Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Deletes every child (in list order), then the document. Does not unlink
    // itself from its parent or from the node's lists.
    virtual ~Resource();

    virtual Type type() const = 0;
    // Base part of the registration: label, description, tags, interface
    // bindings, a first version. Derived classes call it first.
    virtual bool initRegistration(const cJSON* config);
    virtual void updateRegistration(bool noTxtUpdate);
    virtual void deleteRegistration();

    // Loads the template `filename` (full path, plain JSON), takes the UUID of
    // `name` from the node's UUID table and files the resource in the tree and
    // in the node's lists. The resource works with its parent's facts (the
    // node's own are set before it initialises itself). False (logged) leaves
    // the resource unlinked.
    bool init(Node* node, Resource* parent, const char* name, const cJSON* config, const char* filename);

    // Stamps a new TAI version under the mutex, then reports it to the node.
    void registrationUpdated(bool noTxtUpdate);
    // The same with a version read before: for a caller that holds a lock of
    // its own, under which the host's clock must not be read.
    void registrationUpdated(bool noTxtUpdate, const std::string& version);
    // The current TAI time as a version text, from the host's clock.
    static std::string versionNow();
    void registrationDeleted();

    // The "data" member of the document, or null. No lock is taken.
    cJSON* data();
    const cJSON* data() const;

    // A copy of "data"."version"; empty when there is none.
    std::string version();
    // The seconds part of the version, valid until the next call on any resource
    // (node thread only); null when the document has no "data".
    const char* versionSeconds();

    bool setLabel(const std::string& label);
    bool updateTags(const char* tagName, const std::vector<std::string>& values);

    static void initInterfaceBindings(const NodeFacts& node, cJSON* data, const cJSON* names);
    static std::string createUrl(const NodeFacts& node, const std::string& path);
    static std::string createUrl(const NodeFacts& node, const std::string& host, const std::string& path);
    static const char* formatForMediaType(MediaType mediaType);
    static MediaType mediaTypeFromConfig(const cJSON* config);
    static int mediaTypeToDefaultRtpPayload(MediaType mediaType);
    // A new IS-04 rational: {"numerator": n, "denominator": d}.
    static cJSON* createRational(int numerator, int denominator);

    Node* node = nullptr;
    Resource* parent = nullptr;
    std::vector<Resource*> children;  // owned
    cJSON* registration = nullptr;    // owned
    std::string name;
    std::string id;
    mutable std::mutex registrationMutex;  // also taken to print a read-only resource
    // What the resource reads of its node and tells it (the library's own):
    // its parent's, or set by the node for itself. Not owned.
    NodeFacts* facts = nullptr;
};

}  // namespace nmos
}  // namespace vantrel
