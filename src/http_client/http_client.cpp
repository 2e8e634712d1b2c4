#include "http_client/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "http_client/http_client_callbacks_internal.h"
#include "util/log.h"

struct HttpClient : HttpClientConfig {
    explicit HttpClient(const HttpClientConfig& config) : HttpClientConfig(config) {}
};

namespace {

constexpr long kConnectTimeoutSeconds = 3;
constexpr long kTotalTimeoutSeconds = 5;
constexpr long kMaxRedirects = 2;
// Nothing but HTTP(S) is ever fetched, also when following a redirect.
constexpr const char* kAllowedProtocols = "http,https";

struct EasyHandleDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

const char* printable(const char* text) { return text ? text : ""; }

// A header line is at most 127 characters; a longer one is cut there.
constexpr size_t kMaxHeaderLine = 127;

void appendHeader(HeaderList& headers, const char* name, const char* value) {
    std::string line = std::string(name) + ": " + printable(value);
    if (line.size() > kMaxHeaderLine) line.resize(kMaxHeaderLine);
    if (curl_slist* extended = curl_slist_append(headers.get(), line.c_str())) {
        (void)headers.release();  // the list grew in place, or was started
        headers.reset(extended);
    }
}

// Accept (when given), Content-Type (always: an empty value suppresses
// libcurl's own), charsets (when given).
HeaderList postHeaders(const char* contentType, const char* accept, const char* charsets) {
    HeaderList headers;
    if (accept) appendHeader(headers, "Accept", accept);
    appendHeader(headers, "Content-Type", contentType);
    if (charsets) appendHeader(headers, "charsets", charsets);
    return headers;
}

// Options every request carries after its own: time-outs, the interface,
// no signals (requests run on several threads), HTTP(S) only.
void setCommonOptions(CURL* curl, const HttpClient& client) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalTimeoutSeconds);
    // "if!" makes libcurl take the name as an interface only, never as a host.
    if (!client.interfaceName.empty())
        curl_easy_setopt(curl, CURLOPT_INTERFACE, ("if!" + client.interfaceName).c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
}

// The error buffer's text, or libcurl's text of the result when it stayed empty.
const char* failureReason(const char* errorBuffer, CURLcode result) {
    return errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
}

ResponseBuffer newResponseBuffer() {
    ResponseBuffer buffer{static_cast<char*>(malloc(1)), 0};
    if (buffer.data) buffer.data[0] = '\0';
    return buffer;
}

char* get(HttpClient* client, const char* url, bool followRedirects) {
    VTL_TRACE("URL: %s", printable(url));
    EasyHandle curl(curl_easy_init());
    ResponseBuffer response = newResponseBuffer();
    CURLcode result = CURLE_FAILED_INIT;
    if (curl && response.data) {
        curl_easy_setopt(curl.get(), CURLOPT_URL, url);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "libcurl-agent/1.0");
        if (followRedirects) {
            curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
        }
        setCommonOptions(curl.get(), *client);
        if (!followRedirects) configureSecureCurlClient(client->secure != 0, client->caCert.c_str(), curl.get());
        result = curl_easy_perform(curl.get());
    }
    if (result != CURLE_OK) {
        VTL_ERROR("http_client_get failed for url: %s reason: %s\n\n", printable(url), curl_easy_strerror(result));
        free(response.data);
        return nullptr;
    }
    return response.data;
}

}  // namespace

HttpClient* http_client_create(const HttpClientConfig& config) { return new HttpClient(config); }

void http_client_destroy(HttpClient* client) { delete client; }

char* http_client_get(HttpClient* client, const char* url, const char*) { return get(client, url, false); }

char* http_client_get_no_server_auth(HttpClient* client, const char* url, const char*) {
    return get(client, url, true);
}

bool http_client_post(HttpClient* client, const char* url, const char* contentType, const char* accept,
                      const char* charsets, const char* content, char**, long* code) {
    VTL_TRACE("URL: %s content: %s", printable(url), printable(content));
    HeaderList headers = postHeaders(contentType, accept, charsets);
    char errorBuffer[CURL_ERROR_SIZE] = "";
    EasyHandle curl(curl_easy_init());
    CURLcode result = CURLE_FAILED_INIT;
    if (curl) {
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, DiscardWriteCallback);
        curl_easy_setopt(curl.get(), CURLOPT_URL, url);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, printable(content));
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
        setCommonOptions(curl.get(), *client);
        configureSecureCurlClient(client->secure != 0, client->caCert.c_str(), curl.get());
        result = curl_easy_perform(curl.get());
    }
    bool success = result == CURLE_OK;
    if (!success)
        VTL_WARN("http_client_post failed for url: %s reason: %s content: %s\n", printable(url),
                 failureReason(errorBuffer, result), printable(content));
    if (code) {
        *code = 0;
        if (curl) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, code);
    }
    VTL_TRACE("end success: %d", success ? 1 : 0);
    return success;
}

char* http_client_post_csr(HttpClient* client, const char* url, const char* contentType, const char* accept,
                           const char* charsets, const char* contentTransferEncoding, const char* content,
                           char**, long* code, int* retryAfter) {
    VTL_TRACE("URL: %s content: %s", printable(url), printable(content));
    HeaderList headers = postHeaders(contentType, accept, charsets);
    if (contentTransferEncoding) appendHeader(headers, "Content-Transfer-Encoding", contentTransferEncoding);
    char errorBuffer[CURL_ERROR_SIZE] = "";
    EasyHandle curl(curl_easy_init());
    ResponseBuffer response = newResponseBuffer();
    CURLcode result = CURLE_FAILED_INIT;
    if (curl && response.data) {
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
        curl_easy_setopt(curl.get(), CURLOPT_URL, url);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, printable(content));
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
        setCommonOptions(curl.get(), *client);
        if (retryAfter) {
            curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, RetryAfterHeaderCallback);
            curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, retryAfter);
        }
        configureSecureCurlClient(client->secure != 0, client->caCert.c_str(), client->tlsCert.c_str(),
                                  client->privateKey.c_str(), curl.get());
        result = curl_easy_perform(curl.get());
    }
    bool success = result == CURLE_OK;
    if (!success) {
        VTL_WARN("http_client_post failed for url: %s reason: %s content: %s\n", printable(url),
                 failureReason(errorBuffer, result), printable(content));
        free(response.data);
        response.data = nullptr;
    }
    if (code) {
        *code = 0;
        if (curl) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, code);
    }
    VTL_TRACE("end success: %d", success ? 1 : 0);
    return response.data;
}

bool http_client_delete(HttpClient* client, const char* url) {
    VTL_TRACE("URL: %s", printable(url));
    char errorBuffer[CURL_ERROR_SIZE] = "";
    EasyHandle curl(curl_easy_init());
    CURLcode result = CURLE_FAILED_INIT;
    if (curl) {
        curl_easy_setopt(curl.get(), CURLOPT_URL, url);
        curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "DELETE");
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, DiscardWriteCallback);
        curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
        setCommonOptions(curl.get(), *client);
        configureSecureCurlClient(client->secure != 0, client->caCert.c_str(), curl.get());
        result = curl_easy_perform(curl.get());
    }
    if (result != CURLE_OK) {
        VTL_ERROR("http_client_delete failed for url: %s reason: %s\n", printable(url),
                  failureReason(errorBuffer, result));
        return false;
    }
    VTL_TRACE("end success");
    return true;
}

namespace {

bool replacePath(HttpClient* client, std::string HttpClientConfig::*field, const char* path) {
    if (!client) {
        VTL_ERROR("Invalid HttpClient object\n");
        return false;
    }
    if (!path) {
        VTL_ERROR("Invalid path for HttpClient\n");
        return false;
    }
    client->*field = path;
    return true;
}

}  // namespace

bool http_client_replace_ca_cert(HttpClient* client, const char* path) {
    return replacePath(client, &HttpClientConfig::caCert, path);
}

bool http_client_replace_tls_cert(HttpClient* client, const char* path) {
    return replacePath(client, &HttpClientConfig::tlsCert, path);
}

bool http_client_replace_private_key(HttpClient* client, const char* path) {
    return replacePath(client, &HttpClientConfig::privateKey, path);
}

std::string http_client_make_url(HttpClient* client, const std::string& host, const std::string& path) {
    VTL_TRACE("Secure: %d, host: %s. path: %s", client->secure, host.c_str(), path.c_str());
    std::string url = client->secure ? "https://" : "http://";
    url += host;
    if (!path.empty() && path[0] != '/') url += '/';
    url += path;
    return url;
}

void configureSecureCurlClient(bool secure, const char* caFile, void* curl) {
    if (!secure || !caFile) return;
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 1L);
}

void configureSecureCurlClient(bool secure, const char* caFile, const char* certFile, const char* keyFile,
                               void* curl) {
    if (!secure || !caFile || !certFile || !keyFile) return;
    configureSecureCurlClient(secure, caFile, curl);
    curl_easy_setopt(curl, CURLOPT_SSLKEY, keyFile);
    curl_easy_setopt(curl, CURLOPT_SSLCERT, certFile);
}

void configureSecureCurlClientNoVerify(void* curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
}
