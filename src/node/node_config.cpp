// The configuration document: texts and files merged in order, each followed
// by the files its "patch_configs" names.
#include <algorithm>
#include <cstdlib>

#include "node/node_private.h"
#include "util/file_util.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

bool nmos_node_apply_config(Node* node, const char* text) {
    char* stripped = vtl_json_strip_comments(text ? text : "");
    cJSON* parsed = stripped ? vtl_json_create_from_buffer(stripped) : nullptr;
    free(stripped);
    if (!parsed) {
        VTL_ERROR("Error parsing configuration buffer:\n %s\n", text ? text : "");
        return false;
    }
    // Ownership of the tree passes on here, whether the merge works or not, so it must not be
    // deleted afterwards.
    return node->applyConfig(parsed);
}

bool nmos_node_apply_config_from_file(Node* node, const char* path) {
    // Works as a stack of the files now being applied. If A names B and B names A, the second A is
    // found here and refused, which ends the recursion; a file named twice in a row is applied
    // twice, since it was popped in between.
    std::vector<std::string>& applying = node->impl->filesBeingApplied;
    if (std::find(applying.begin(), applying.end(), path) != applying.end()) {
        VTL_ERROR("Configuration file %s names itself through patch_configs\n", path);
        return false;
    }
    char* text = read_file_to_memory(path);
    if (!text) {
        VTL_ERROR("Error parsing configuration from file: %s\n", path);
        return false;
    }
    applying.push_back(path);
    bool applied = nmos_node_apply_config(node, text);
    applying.pop_back();
    free(text);
    return applied;
}

bool Node::applyConfig(cJSON* config) {
    // The list is taken before the merge, so a later document cannot change
    // which files this one names.
    cJSON* patchConfigs = nullptr;
    const cJSON* named = cJSON_GetObjectItemCaseSensitive(config, "patch_configs");
    // A copy, because the merge below deletes the document that holds the list.
    if (cJSON_IsArray(named)) patchConfigs = cJSON_Duplicate(named, true);

    if (!impl->config) {
        impl->config = config;
    } else {
        cJSON* merged = vtl_json_patch(impl->config, config);
        vtl_json_delete(config);
        if (!merged) {
            VTL_ERROR("Error patching configuration file\n");
            // A failed merge drops the whole configuration, so fullConfig returns null and the
            // next document applied starts afresh as the first.
            vtl_json_delete(impl->config);
            impl->config = nullptr;
            vtl_json_delete(patchConfigs);
            return false;
        }
        impl->config = merged;
    }

    const cJSON* file = nullptr;
    // Named files go in after the document that names them, each with its own list first, so on a
    // conflict the file applied last wins. Without a list the loop runs zero times.
    cJSON_ArrayForEach(file, patchConfigs) {
        if (!cJSON_IsString(file)) continue;
        nmos_node_apply_config_from_file(this, vtl_json_get_file_path(file->valuestring).c_str());
    }
    vtl_json_delete(patchConfigs);
    return true;
}

// Still owned by the node, and null before the first document. Applying another document may
// replace the tree, so do not keep the pointer across that.
cJSON* Node::fullConfig() { return impl->config; }

}  // namespace nmos
}  // namespace vantrel
