// JSON helpers for tests: parsing that must succeed, compact text, quoting.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vtl_json/vtl_json.h"

namespace vantrel_test {

struct CjsonDeleter {
    void operator()(cJSON* tree) const { cJSON_Delete(tree); }
};
using Json = std::unique_ptr<cJSON, CjsonDeleter>;

// The tree of `text`; the test fails (and null is returned) when it is not JSON.
inline Json parse(const char* text) {
    Json tree(cJSON_Parse(text));
    EXPECT_NE(nullptr, tree) << "not JSON: " << text;
    return tree;
}

// Compact text of the tree, in member order; "" for no tree.
inline std::string compact(const cJSON* tree) {
    if (!tree) return "";
    char* text = cJSON_PrintUnformatted(tree);
    std::string result = text ? text : "(unprintable)";
    free(text);
    return result;
}

// `text` as a JSON string, quotes and escapes included.
inline std::string quoted(const std::string& text) {
    Json string(cJSON_CreateString(text.c_str()));
    return compact(string.get());
}

// The member at `path` of a JSON document text, compact ("" when missing).
inline std::string member(const std::string& documentText, const std::vector<std::string>& path) {
    Json document = parse(documentText.c_str());
    return compact(vantrel::nmos::vtl_json_get(document.get(), path));
}

}  // namespace vantrel_test
