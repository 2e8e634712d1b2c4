// JSON helpers for tests: parsing that must succeed, compact text, quoting.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// Sorts the members of every object in the tree by name (stable: members of
// one name keep their order), for comparing content rather than order.
inline void sortMembers(cJSON* item) {
    if (!item) return;
    for (cJSON* child = item->child; child; child = child->next) sortMembers(child);
    if (!cJSON_IsObject(item)) return;
    std::vector<cJSON*> members;
    while (cJSON* first = item->child) members.push_back(cJSON_DetachItemViaPointer(item, first));
    std::stable_sort(members.begin(), members.end(),
                     [](const cJSON* a, const cJSON* b) { return std::string(a->string) < std::string(b->string); });
    for (cJSON* one : members) cJSON_AddItemToArray(item, one);  // keeps each member's name
}

// Compact text of the JSON text `text` with its members sorted by name.
inline std::string sorted(const std::string& text) {
    Json document = parse(text.c_str());
    sortMembers(document.get());
    return compact(document.get());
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
