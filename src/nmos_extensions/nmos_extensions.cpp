// The "/x-nmos-ext" trees and their small handlers: the log file, the log
// level and private control. The configuration patch is in config_resource.cpp.
#include "nmos_extensions/nmos_extensions.h"

#include <cstring>
#include <string>

#include "http_headers/http_headers.h"
#include "http_headers/http_headers_internal.h"
#include "http_rest_endpoint/http_rest_endpoint.h"
#include "nmos_extensions/patch_body.h"
#include "node/node.h"
#include "util/file_util.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

#define VTL_TEXT_LINE "Content-Type: text/plain; charset=UTF-8\r\n"

const char nmos_extensions_header[] =
    "HTTP/1.1 200 OK\r\n" VTL_CLOSE_LINE VTL_TEXT_LINE VTL_CORS_LINES VTL_METHODS_LINE "\r\n";
const char nmos_extensions_header500[] =
    "HTTP/1.1 500 INTERNAL SERVER ERROR\r\n" VTL_CLOSE_LINE VTL_TEXT_LINE VTL_CORS_LINES VTL_METHODS_LINE "\r\n";

const char* const kExtensionsLogFile = "/tmp/vantrel-nmosd";

namespace {

using vantrel::logger::LogLevel;

// The level names, by value.
const char* const kLevelNames[] = {"debug", "info", "warning", "error", "none"};
constexpr int kLevelCount = sizeof kLevelNames / sizeof kLevelNames[0];

const char kPrefix[] = "/x-nmos-ext*";

}  // namespace

void LogPage(HttpReqMessage*, HttpResMessage* response) {
    // The log lies in a directory anyone may write to: a link planted there
    // would serve any file the node can read, and a FIFO would block the node
    // thread. Both read as a missing file.
    vantrel::nmos::JsonText text(vantrel::nmos::read_file_to_memory_no_follow(kExtensionsLogFile));
    // Decided before anything is appended, because the status line goes out first and cannot
    // become a 500 once the 200 head is in the buffer.
    if (!text) {
        VTL_ERROR("Log file not found.\n");
        response->appendToBuf(nmos_extensions_header500, 0);
        response->appendToBuf("Error: 500 log file not found", 0);
        return;
    }
    response->appendToBuf(nmos_extensions_header, 0);
    response->appendToBuf(text.get(), 0);  // up to the first NUL
}

void GetLogLevelPage(HttpReqMessage*, HttpResMessage* response) {
    const int level = static_cast<int>(vantrel::logger::get_log_level());
    // The range check keeps the index inside the table: 2 gives "warning", while -1 or 5 gives
    // "none". The name therefore comes from a fixed set and needs no JSON escaping below.
    const char* name = level >= 0 && level < kLevelCount ? kLevelNames[level] : "none";
    const std::string body = std::string("{\n    \"value\": \"") + name + "\"\n}";
    response->appendToBuf(header, 0);
    response->appendToBuf(body);
}

void PostLogLevelPage(HttpReqMessage* request, HttpResMessage* response) {
    cJSON* body = vantrel::nmos::vtl_json_create_from_buffer(request->body);
    const char* value = vantrel::nmos::vtl_json_get_str(body, "value", nullptr);
    int level = -1;
    for (int i = 0; value && i < kLevelCount; ++i)
        if (std::strcmp(value, kLevelNames[i]) == 0) level = i;
    if (!value) {
        VTL_ERROR("Invalid log-level input syntax.\n");
        vantrel::nmos::answerBadRequest(response,
                                        "Error: 400 Invalid log-level input syntax.  Format POST request as "
                                        "follows:\n{\n\t\"value\": \"info\"\n}");
    } else if (level < 0) {
        VTL_ERROR("Invalid log level.\n");
        vantrel::nmos::answerBadRequest(response,
                                        "Error: 400 Invalid log level.  Choose from: \"debug\", \"info\", "
                                        "\"warning\", \"error\" and \"none\"");
    } else {
        vantrel::logger::set_log_level(static_cast<LogLevel>(level));
        VTL_INFO("log-level set to: \"%s\".\n", kLevelNames[level]);
        response->appendToBuf(nmos_extensions_header, 0);
    }
    vantrel::nmos::vtl_json_delete(body);
}

void NmosPrivateCtlCb(HttpReqMessage* request, HttpResMessage* response) {
    response->appendToBuf(header, 0);
    const std::string body = request->bodyStr;
    gNode->system->privateControl(body);
}

bool nmos_extensions_add_routes(vantrel::nmos::Node* node) {
    vantrel::nmos::TreeBuilder tree(node->httpServer());
    tree.install(tree.leaves({{"log", LogPage}, {"log-level", GetLogLevelPage}}), HttpMethod::GET, kPrefix);
    tree.install(tree.leaves({{"config-resource", PatchConfigResourcePage}}), HttpMethod::PATCH, kPrefix);
    tree.install(tree.leaves({{"log-level", PostLogLevelPage}, {"privateCtl", NmosPrivateCtlCb}}), HttpMethod::POST,
                 kPrefix);
    return true;
}
