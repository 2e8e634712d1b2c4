// JSON Schema validation with RapidJSON (1.1.0). The schema text is parsed and
// compiled anew for every validation; files that a "$ref" names are loaded from
// the configuration directory's "schemas/" while the schema is compiled, once
// per validation, and released when the validation ends.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include "util/file_util.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {
namespace {

// Serves the documents of remote "$ref"s for one validation. RapidJSON asks
// again for every reference to a file (and twice for some), so each file is
// loaded once and kept, with a failure remembered as null. The main schema
// document points into these documents: the provider must outlive it.
class SchemaDocumentProvider : public rapidjson::IRemoteSchemaDocumentProvider {
public:
    // `uri` is the whole reference text. RapidJSON 1.1.0 passes as `length` one
    // less than the length of its file part, so the file name is taken from the
    // text itself: up to the first '#' or its end (RapidJSON strings are
    // NUL-terminated). A fragment after '#' is resolved by RapidJSON.
    const rapidjson::SchemaDocument* GetRemoteDocument(const char* uri, rapidjson::SizeType length) override {
        (void)length;
        const std::string name(uri, std::strcspn(uri, "#"));
        auto found = loaded.find(name);
        if (found == loaded.end()) found = loaded.emplace(name, load(name)).first;
        return found->second.get();
    }

private:
    // References inside a loaded file to further files are not followed (no
    // provider for it).
    static std::unique_ptr<rapidjson::SchemaDocument> load(const std::string& name) {
        const std::string path = vtl_json_get_file_path(("schemas/" + name).c_str());
        JsonText text(read_file_to_memory(path.c_str()));
        if (!text) {
            VTL_ERROR("%s Error loading file %s\n", "GetRemoteDocument", path.c_str());
            return nullptr;
        }
        rapidjson::Document tree;
        if (tree.Parse(text.get()).HasParseError()) {
            VTL_ERROR("%s Error parsing file %s\n", "GetRemoteDocument", path.c_str());
            return nullptr;
        }
        return std::make_unique<rapidjson::SchemaDocument>(tree);
    }

    std::map<std::string, std::unique_ptr<rapidjson::SchemaDocument>> loaded;  // by file name
};

using Pointer = rapidjson::SchemaValidator::PointerType;

std::string uriFragment(const Pointer& pointer) {
    rapidjson::StringBuffer buffer;
    pointer.StringifyUriFragment(buffer);
    return buffer.GetString();
}

// RapidJSON 1.1.0 has no error object: the report names the failing keyword and
// where it failed, in the schema and in the document. A keyword that failed in
// a file reached through a remote "$ref" shows the schema location "#".
std::string errorReport(const rapidjson::SchemaValidator& validator) {
    const char* keyword = validator.GetInvalidSchemaKeyword();
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);  // indent of four spaces
    writer.StartObject();
    writer.Key("keyword");
    writer.String(keyword ? keyword : "");
    writer.Key("schemaRef");
    writer.String(uriFragment(validator.GetInvalidSchemaPointer()).c_str());
    writer.Key("instanceRef");
    writer.String(uriFragment(validator.GetInvalidDocumentPointer()).c_str());
    writer.EndObject();
    return buffer.GetString();
}

}  // namespace

int vtl_json_validate(const char* json, const char* schema) {
    // Strict JSON for both texts: no comments, no trailing commas.
    rapidjson::Document schemaTree;
    if (!schema || schemaTree.Parse(schema).HasParseError()) {
        VTL_ERROR("Error parsing schema %s.\n\n", schema ? schema : "(null)");
        return -1;
    }
    SchemaDocumentProvider provider;  // before the schema document, which points into its documents
    // Note for schema authors: RapidJSON's regex knows no classes such as \d, \w
    // or \s. A "pattern" that uses one does not compile and is then silently not
    // checked at all; write [0-9] and the like instead.
    const rapidjson::SchemaDocument schemaDocument(schemaTree, &provider);

    rapidjson::Document document;
    if (!json || document.Parse(json).HasParseError()) {
        VTL_ERROR("Error parsing JSON %s.\n\n", json ? json : "(null)");
        return -1;
    }
    rapidjson::SchemaValidator validator(schemaDocument);
    document.Accept(validator);
    if (validator.IsValid()) return 1;
    VTL_ERROR("Error: %s\n", errorReport(validator).c_str());
    return -1;
}

}  // namespace nmos
}  // namespace vantrel
