/*
 * Each request runs on a libcurl easy handle of its own, so no connection or option carries over
 * from one call to the next; calls share only the HttpClient with its settings. The public
 * functions fill a Transfer and pass it, through get and post or directly, to perform, which sets
 * the options, blocks until the transfer ends and returns the libcurl result, the HTTP status and
 * a reason text. Response bodies gather in a heap buffer that goes to the caller on success and is
 * freed on failure. Replaced certificate and key paths are read again by each request.
 */
#include "http_client/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "http_client/http_client_callbacks_internal.h"
#include "util/log.h"

// Holds a copy of the configuration, so the caller's own may change or go away after creation; the
// replace functions below edit this copy.
struct HttpClient : HttpClientConfig {
    explicit HttpClient(const HttpClientConfig& config) : HttpClientConfig(config) {}
};

namespace {

// The connect time counts towards the total: a connection that takes the full 3 s leaves 2 s for
// the rest of the exchange.
constexpr long kConnectTimeoutSeconds = 3;
constexpr long kTotalTimeoutSeconds = 5;
constexpr long kMaxRedirects = 2;
// Nothing but HTTP(S) is ever fetched, also when following a redirect.
constexpr const char* kAllowedProtocols = "http,https";

struct EasyHandleDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// Frees every node of the list along with its string, so the unique_ptr must hold the head.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

const char* printable(const char* text) { return text ? text : ""; }

// A header line is at most 127 characters; a longer one is cut there.
constexpr size_t kMaxHeaderLine = 127;

// The limit covers name, separator and value together: "Content-Type: " takes 14 characters, which
// leaves 113 for the value.
void appendHeader(HeaderList& headers, const char* name, const char* value) {
    std::string line = std::string(name) + ": " + printable(value);
    if (line.size() > kMaxHeaderLine) line.resize(kMaxHeaderLine);
    // For a list already started, libcurl returns the same head it was given. Ownership is
    // therefore released before the reset; otherwise reset would free the list it had just stored.
    // On failure libcurl returns null and leaves the old list untouched, so the request goes on
    // without this header.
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
// A positive `timeLimitMs` below them shortens both time-outs.
void setCommonOptions(CURL* curl, const HttpClient& client, long timeLimitMs) {
    long connectMs = kConnectTimeoutSeconds * 1000;
    long totalMs = kTotalTimeoutSeconds * 1000;
    // A limit of 2000 gives 2000 ms for both, 4000 gives 3000 to connect and 4000 in total, and
    // 10000 changes nothing. Zero or a negative value keeps the usual times; zero must not reach
    // libcurl, which takes it as its own default for connecting and as no limit for the total.
    if (timeLimitMs > 0) {
        connectMs = std::min(connectMs, timeLimitMs);
        totalMs = std::min(totalMs, timeLimitMs);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs);
    // "if!" makes libcurl take the name as an interface only, never as a host.
    if (!client.interfaceName.empty())
        curl_easy_setopt(curl, CURLOPT_INTERFACE, ("if!" + client.interfaceName).c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
}

// Starts as an empty string, so a response without a body gives the caller "" and not null, which
// stands for failure. Data is null when malloc fails, and callers check that before the request.
ResponseBuffer newResponseBuffer() {
    ResponseBuffer buffer{static_cast<char*>(malloc(1)), 0};
    if (buffer.data) buffer.data[0] = '\0';
    return buffer;
}

// How a request checks the server's certificate.
enum class ServerCheck {
    CaFile,               // configureSecureCurlClient with the CA file
    CaFileAndClientPair,  // the same, presenting the client certificate and key
    LibcurlDefaults,      // no TLS option set
};

// One request's own settings; perform adds the options every request carries.
struct Transfer {
    // The pointers are borrowed: whatever they refer to must live until perform returns. A body in
    // postFields takes precedence over method, and with neither set the request is a GET.
    const char* url = nullptr;
    curl_slist* headers = nullptr;
    const char* postFields = nullptr;  // a POST of this body
    const char* method = nullptr;      // a custom method
    ResponseBuffer* body = nullptr;    // keeps the response body; null: dropped
    bool failOnHttpError = false;      // a status of 400 or more fails the request
    bool followRedirects = false;
    bool userAgent = false;
    int* retryAfter = nullptr;  // receives a positive "Retry-After" seconds value
    ServerCheck serverCheck = ServerCheck::CaFile;
    long timeLimitMs = 0;  // positive: shorter time-outs than the usual
};

struct TransferResult {
    CURLcode result = CURLE_FAILED_INIT;
    long status = 0;     // HTTP status; 0 when no response arrived
    std::string reason;  // libcurl's detailed message, or its text of the result
};

TransferResult perform(const HttpClient& client, const Transfer& transfer) {
    TransferResult outcome;
    // Declared before the handle, so it is destroyed after it: libcurl may write here for as long
    // as the handle exists.
    char errorBuffer[CURL_ERROR_SIZE] = "";
    EasyHandle curl(curl_easy_init());
    if (curl) {
        CURL* handle = curl.get();
        curl_easy_setopt(handle, CURLOPT_URL, transfer.url);
        if (transfer.body) {
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer.body);
            // A body announced past the limit is refused before it comes.
            if (transfer.body->limit < static_cast<size_t>(std::numeric_limits<curl_off_t>::max()))
                curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.body->limit));
        } else {
            // Never libcurl's default, which would print the body on standard output.
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardWriteCallback);
        }
        // libcurl keeps the pointer and does not copy the list, so the owner frees it only after
        // the transfer.
        if (transfer.headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers);
        if (transfer.postFields) {
            // Not copied by libcurl either. With no size set, the length is taken by strlen, so a
            // body ends at its first zero byte.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, transfer.postFields);
        } else if (transfer.method) {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, transfer.method);
        } else {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        }
        if (transfer.failOnHttpError) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        if (transfer.userAgent) curl_easy_setopt(handle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
        if (transfer.followRedirects) {
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
            // A third redirect in a row ends the request with an error.
            curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
        }
        if (transfer.retryAfter) {
            curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, RetryAfterHeaderCallback);
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer.retryAfter);
        }
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
        setCommonOptions(handle, client, transfer.timeLimitMs);
        // With secure off, both configure functions return without touching the handle.
        bool secure = client.secure != 0;
        switch (transfer.serverCheck) {
            case ServerCheck::CaFile:
                configureSecureCurlClient(secure, client.caCert.c_str(), handle);
                break;
            case ServerCheck::CaFileAndClientPair:
                configureSecureCurlClient(secure, client.caCert.c_str(), client.tlsCert.c_str(),
                                          client.privateKey.c_str(), handle);
                break;
            case ServerCheck::LibcurlDefaults:
                break;
        }
        outcome.result = curl_easy_perform(handle);
        // Read after a failure too: with failOnHttpError a 503 gives a failed result and status
        // 503, while a refused connection leaves 0.
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    }
    // The buffer stays empty when the handle could not be made or libcurl had no detail to add;
    // the general text of the result code then stands in.
    outcome.reason = errorBuffer[0] ? errorBuffer : curl_easy_strerror(outcome.result);
    return outcome;
}

// No status is examined here: the body of a 404 is returned just like that of a 200. On success
// the caller owns the string and releases it with free.
char* get(HttpClient* client, const char* url, bool followRedirects, size_t maxBodyBytes = SIZE_MAX,
          long timeLimitMs = 0) {
    VTL_TRACE("URL: %s\n", printable(url));
    ResponseBuffer response = newResponseBuffer();
    response.limit = maxBodyBytes;
    // Stays as the reported reason when the buffer could not be allocated and no request was made.
    CURLcode result = CURLE_OUT_OF_MEMORY;
    if (response.data) {
        Transfer transfer;
        transfer.url = url;
        transfer.body = &response;
        transfer.userAgent = true;
        transfer.followRedirects = followRedirects;
        // The redirect flag also decides the certificate check: when following redirects, the
        // client's CA file is not used.
        transfer.serverCheck = followRedirects ? ServerCheck::LibcurlDefaults : ServerCheck::CaFile;
        transfer.timeLimitMs = timeLimitMs;
        result = perform(*client, transfer).result;
    }
    if (result != CURLE_OK) {
        VTL_ERROR("http_client_get failed for url: %s reason: %s\n\n", printable(url), curl_easy_strerror(result));
        free(response.data);
        return nullptr;
    }
    return response.data;
}

// The POSTs: true when the request went through below 400.
bool post(HttpClient* client, const char* url, const HeaderList& headers, const char* content, ResponseBuffer* response,
          long* code, int* retryAfter, ServerCheck serverCheck) {
    VTL_TRACE("URL: %s content: %s\n", printable(url), printable(content));
    Transfer transfer;
    transfer.url = url;
    transfer.headers = headers.get();
    // Null content becomes an empty body. The pointer must not be null here, or perform would send
    // a GET.
    transfer.postFields = printable(content);
    transfer.body = response;
    transfer.failOnHttpError = true;
    transfer.retryAfter = retryAfter;
    transfer.serverCheck = serverCheck;
    TransferResult outcome = perform(*client, transfer);
    bool success = outcome.result == CURLE_OK;
    if (!success)
        VTL_WARN("http_client_post failed for url: %s reason: %s content: %s\n", printable(url), outcome.reason.c_str(),
                 printable(content));
    // Set on failure as well, so a caller can tell a refusal by the server (400 or more) from no
    // response at all (0).
    if (code) *code = outcome.status;
    VTL_TRACE("end success: %d\n", success ? 1 : 0);
    return success;
}

}  // namespace

HttpClient* http_client_create(const HttpClientConfig& config) { return new HttpClient(config); }

// No request may still be running on the client, since perform reads its strings; null is
// accepted.
void http_client_destroy(HttpClient* client) { delete client; }

char* http_client_get(HttpClient* client, const char* url, const char*) { return get(client, url, false); }

char* http_client_get(HttpClient* client, const char* url, const char*, size_t maxBodyBytes, long timeLimitMs) {
    return get(client, url, false, maxBodyBytes, timeLimitMs);
}

char* http_client_get_no_server_auth(HttpClient* client, const char* url, const char*) {
    return get(client, url, true);
}

bool http_client_post(HttpClient* client, const char* url, const char* contentType, const char* accept,
                      const char* charsets, const char* content, char**, long* code) {
    // The temporary header list lives until the end of this full expression, and so outlasts the
    // transfer.
    return post(client, url, postHeaders(contentType, accept, charsets), content, nullptr, code, nullptr,
                ServerCheck::CaFile);
}

char* http_client_post_csr(HttpClient* client, const char* url, const char* contentType, const char* accept,
                           const char* charsets, const char* contentTransferEncoding, const char* content, char**,
                           long* code, int* retryAfter) {
    HeaderList headers = postHeaders(contentType, accept, charsets);
    if (contentTransferEncoding) appendHeader(headers, "Content-Transfer-Encoding", contentTransferEncoding);
    ResponseBuffer response = newResponseBuffer();
    if (!response.data) {
        // Without this the caller would read a status left from before the call.
        if (code) *code = 0;
        return nullptr;
    }
    if (!post(client, url, headers, content, &response, code, retryAfter, ServerCheck::CaFileAndClientPair)) {
        free(response.data);
        return nullptr;
    }
    return response.data;
}

// True means that a response arrived, whatever its status: failOnHttpError is not set, so a 404
// counts as success too.
bool http_client_delete(HttpClient* client, const char* url) {
    VTL_TRACE("URL: %s\n", printable(url));
    Transfer transfer;
    transfer.url = url;
    transfer.method = "DELETE";
    TransferResult outcome = perform(*client, transfer);
    if (outcome.result != CURLE_OK) {
        VTL_ERROR("http_client_delete failed for url: %s reason: %s\n", printable(url), outcome.reason.c_str());
        return false;
    }
    VTL_TRACE("end success\n");
    return true;
}

namespace {

// The pointer to member lets one function serve all three paths. The text is copied but the file
// is not opened, so an unusable path shows only at a later secure request; after an error the old
// path stays.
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

// The host goes in as given, with any port, and nothing is percent-encoded. A path "x-nmos" gets a
// slash in front, "/x-nmos" is used unchanged, and an empty path ends the URL at the host.
std::string http_client_make_url(HttpClient* client, const std::string& host, const std::string& path) {
    VTL_TRACE("Secure: %d, host: %s. path: %s\n", client->secure, host.c_str(), path.c_str());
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

void configureSecureCurlClient(bool secure, const char* caFile, const char* certFile, const char* keyFile, void* curl) {
    // All or nothing: if one path is null, not even the CA file is set.
    if (!secure || !caFile || !certFile || !keyFile) return;
    configureSecureCurlClient(secure, caFile, curl);
    curl_easy_setopt(curl, CURLOPT_SSLKEY, keyFile);
    curl_easy_setopt(curl, CURLOPT_SSLCERT, certFile);
}

// The two options are separate checks, the certificate chain and the host name, so both are
// cleared. The last value set on a handle counts: a later configureSecureCurlClient with secure on
// turns them on again.
void configureSecureCurlClientNoVerify(void* curl) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
}
