// The grammar of sdp_grammar.h filling a nlohmann JSON value.
#include "sdptransform/sdptransform.h"

#include "sdptransform/sdp_grammar.h"

namespace sdptransform {
namespace {

using nlohmann::json;

struct JsonBuilder {
    using Node = json;
    using Ref = json*;

    Node object() { return json::object(); }
    Ref ref(Node& node) { return &node; }
    Node copy(const Node& node) { return node; }
    void set(Ref object, const char* key, Node value) { (*object)[key] = std::move(value); }
    void setText(Ref object, const char* key, std::string_view text) { (*object)[key] = std::string(text); }
    void setNumber(Ref object, const char* key, uint64_t number) { (*object)[key] = number; }
    Ref append(Ref object, const char* key, Node value) {
        json& array = (*object)[key];
        array.push_back(std::move(value));
        return &array.back();
    }
};

}  // namespace

json parse(const std::string& sdp) {
    JsonBuilder builder;
    return parseWith(sdp, builder);
}

}  // namespace sdptransform
