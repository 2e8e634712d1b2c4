// JSON helpers for tests: parsing that must succeed, and compact text.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace vantrel_test
