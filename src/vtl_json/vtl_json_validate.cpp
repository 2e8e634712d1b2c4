// JSON Schema validation with RapidJSON (1.1.0).
//
// Two forms. vtl_json_validate takes both texts and compiles the schema anew
// for every call. vtl_json_validate_file takes a cJSON tree and a schema file of
// the configuration directory: the compiled schema is kept and used again
// while neither its file nor a file that its "$ref"s name has changed, and the
// tree is fed to the validator directly (no printing, no second parse), so a
// request is checked in one pass over it.
//
// Files that a "$ref" names are loaded from the configuration directory's
// "schemas/" while the schema is compiled, once per compilation.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// What a file was when it was read: a later stamp that differs means the file
// changed (or appeared, or went).
struct FileStamp {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{0, 0};
    timespec changed{0, 0};

    static FileStamp of(const std::string& path) {
        FileStamp stamp;
        stamp.path = path;
        struct stat status {};
        if (stat(path.c_str(), &status) != 0) return stamp;
        stamp.exists = true;
        stamp.device = status.st_dev;
        stamp.inode = status.st_ino;
        stamp.size = status.st_size;
        stamp.modified = status.st_mtim;
        stamp.changed = status.st_ctim;
        return stamp;
    }
    bool sameAs(const FileStamp& other) const {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
    // File times have a coarse grain (a clock tick, on some file systems a
    // second or two): a file changed within that grain of being read may
    // show the same stamp before and after a further change. Any change sets
    // the status-change time, which no one can set back, so that time alone
    // tells whether the stamp can be trusted.
    bool mayChangeUnseen(const timespec& readAt) const {
        constexpr time_t kGrainSeconds = 2;
        return exists && changed.tv_sec >= readAt.tv_sec - kGrainSeconds;
    }
};

// Serves the documents of remote "$ref"s while one schema is compiled.
// RapidJSON asks again for every reference to a file (and twice for some), so
// each file is loaded once and kept, with a failure remembered as null. The
// compiled schema points into these documents: the provider must outlive it.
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
    // Every file looked at, as it was before it was read.
    const std::vector<FileStamp>& filesRead() const { return stamps; }

private:
    // References inside a loaded file to further files are not followed (no
    // provider for it).
    std::unique_ptr<rapidjson::SchemaDocument> load(const std::string& name) {
        const std::string path = vtl_json_get_file_path(("schemas/" + name).c_str());
        stamps.push_back(FileStamp::of(path));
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
    std::vector<FileStamp> stamps;
};

// A schema compiled from its text, with the documents of its remote references.
class CompiledSchema {
public:
    // Null after logging when the text does not parse (strict JSON: no
    // comments, no trailing commas); a null text counts as one that does not.
    static std::unique_ptr<CompiledSchema> compile(const char* text) {
        rapidjson::Document tree;
        if (!text || tree.Parse(text).HasParseError()) {
            VTL_ERROR("Error parsing schema %s.\n\n", text ? text : "(null)");
            return nullptr;
        }
        std::unique_ptr<CompiledSchema> schema(new CompiledSchema);
        // Note for schema authors: RapidJSON's regex knows no classes such as
        // \d, \w or \s. A "pattern" that uses one does not compile and is then
        // silently not checked at all; write [0-9] and the like instead.
        schema->document = std::make_unique<rapidjson::SchemaDocument>(tree, &schema->provider);
        return schema;
    }
    const rapidjson::SchemaDocument& schemaDocument() const { return *document; }
    const std::vector<FileStamp>& referencedFiles() const { return provider.filesRead(); }
    // RapidJSON 1.1.0's regex keeps its match state in the compiled schema:
    // one validation at a time may use it.
    std::mutex& validation() const { return validating; }

private:
    CompiledSchema() = default;
    mutable std::mutex validating;
    SchemaDocumentProvider provider;  // before the document, which points into its documents
    std::unique_ptr<rapidjson::SchemaDocument> document;
};

// A schema file's compiled schema, kept while the files it was made from stay
// as they were read.
struct KeptSchema {
    std::shared_ptr<const CompiledSchema> schema;
    std::vector<FileStamp> files;  // the schema file, then those its references named
    bool trusted = false;          // false: some file may have changed unseen; compile again

    bool current() const {
        if (!trusted) return false;
        for (const FileStamp& file : files)
            if (!file.sameAs(FileStamp::of(file.path))) return false;
        return true;
    }
};

std::mutex gKeptSchemasMutex;
std::map<std::string, KeptSchema> gKeptSchemas;  // by file name; guarded by gKeptSchemasMutex

// The compiled schema of file `name`, from what is kept or compiled now; null
// (logged) when the file cannot be read or does not parse.
std::shared_ptr<const CompiledSchema> schemaOfFile(const char* name) {
    std::lock_guard<std::mutex> lock(gKeptSchemasMutex);
    KeptSchema& kept = gKeptSchemas[name];
    if (kept.current()) return kept.schema;
    timespec readAt{0, 0};
    clock_gettime(CLOCK_REALTIME, &readAt);
    const std::string path = vtl_json_get_file_path(name);
    FileStamp stamp = FileStamp::of(path);
    JsonText text(read_file_to_memory(path.c_str()));
    std::shared_ptr<const CompiledSchema> schema = CompiledSchema::compile(text.get());
    if (!schema) {
        gKeptSchemas.erase(name);  // tried again on the next call
        return nullptr;
    }
    kept.schema = schema;
    kept.files = {std::move(stamp)};
    kept.files.insert(kept.files.end(), schema->referencedFiles().begin(), schema->referencedFiles().end());
    kept.trusted = true;
    for (const FileStamp& file : kept.files)
        if (file.mayChangeUnseen(readAt)) kept.trusted = false;
    return schema;
}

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

int reportOutcome(const rapidjson::SchemaValidator& validator) {
    if (validator.IsValid()) return 1;
    VTL_ERROR("Error: %s\n", errorReport(validator).c_str());
    return -1;
}

rapidjson::SizeType textLength(const char* text) { return static_cast<rapidjson::SizeType>(std::strlen(text)); }

// A number as RapidJSON's reader reports the same number printed by cJSON:
// whole values as integers, the rest as doubles.
bool emitNumber(double value, rapidjson::SchemaValidator& validator) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    if (std::trunc(value) != value || std::fabs(value) >= kExactIntegers) return validator.Double(value);
    if (value >= 0) {
        if (value <= std::numeric_limits<unsigned>::max()) return validator.Uint(static_cast<unsigned>(value));
        return validator.Uint64(static_cast<uint64_t>(value));
    }
    if (value >= std::numeric_limits<int>::min()) return validator.Int(static_cast<int>(value));
    return validator.Int64(static_cast<int64_t>(value));
}

bool emitScalar(const cJSON* item, rapidjson::SchemaValidator& validator) {
    if (cJSON_IsNull(item)) return validator.Null();
    if (cJSON_IsBool(item)) return validator.Bool(cJSON_IsTrue(item));
    if (cJSON_IsNumber(item)) return emitNumber(item->valuedouble, validator);
    if (cJSON_IsString(item) && item->valuestring)
        return validator.String(item->valuestring, textLength(item->valuestring), false);
    return false;  // not a JSON value (raw or invalid items)
}

// Feeds `root` to the validator as a parser would, in document order, without
// recursion: the depth of the tree costs heap, not stack. False as soon as the
// validator has refused it.
bool emitTree(const cJSON* root, rapidjson::SchemaValidator& validator) {
    struct Open {
        const cJSON* container;
        rapidjson::SizeType count;
    };
    std::vector<Open> open;
    const cJSON* item = root;
    while (true) {
        if (item) {
            if (!open.empty()) {
                ++open.back().count;
                if (cJSON_IsObject(open.back().container)) {
                    const char* key = item->string ? item->string : "";
                    if (!validator.Key(key, textLength(key), false)) return false;
                }
            }
            if (cJSON_IsObject(item) || cJSON_IsArray(item)) {
                if (!(cJSON_IsObject(item) ? validator.StartObject() : validator.StartArray())) return false;
                open.push_back({item, 0});
                item = item->child;
                continue;
            }
            if (!emitScalar(item, validator)) return false;
            if (open.empty()) return true;
            item = item->next;
            continue;
        }
        // The innermost open container has no more members.
        const Open done = open.back();
        open.pop_back();
        if (!(cJSON_IsObject(done.container) ? validator.EndObject(done.count) : validator.EndArray(done.count)))
            return false;
        if (open.empty()) return true;
        item = done.container->next;
    }
}

}  // namespace

int vtl_json_validate(const char* json, const char* schema) {
    std::unique_ptr<CompiledSchema> compiled = CompiledSchema::compile(schema);
    if (!compiled) return -1;
    rapidjson::Document document;
    if (!json || document.Parse(json).HasParseError()) {
        VTL_ERROR("Error parsing JSON %s.\n\n", json ? json : "(null)");
        return -1;
    }
    rapidjson::SchemaValidator validator(compiled->schemaDocument());
    document.Accept(validator);
    return reportOutcome(validator);
}

int vtl_json_validate_file(const cJSON* document, const char* schemaName) {
    if (!document || !schemaName) return -1;
    std::shared_ptr<const CompiledSchema> schema = schemaOfFile(schemaName);
    if (!schema) return -1;
    std::lock_guard<std::mutex> lock(schema->validation());
    rapidjson::SchemaValidator validator(schema->schemaDocument());
    if (!emitTree(document, validator) && validator.IsValid()) {
        VTL_ERROR("Error: %s\n", "the document holds an item that is no JSON value");
        return -1;
    }
    return reportOutcome(validator);
}

}  // namespace nmos
}  // namespace vantrel
