// Synchronous HTTP client for registries and peer nodes. Every call performs one
// request on a fresh libcurl easy handle (3 s to connect, 5 s in all), so the
// client handle holds only settings. libcurl must be initialised globally first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct HttpClientConfig {
    int secure = 0;                         // nonzero: "https://" URLs, TLS options on every request
    std::vector<std::string> interfaceIps;  // control-interface addresses; carried, not read
    std::string caCert;                     // CA file that servers are verified against
    std::string tlsCert;                    // client certificate (http_client_post_csr only)
    std::string privateKey;                 // client key (http_client_post_csr only)
    std::string interfaceName;              // interface requests leave from; empty: any
};

struct HttpClient;  // opaque: a copy of its HttpClientConfig

HttpClient* http_client_create(const HttpClientConfig& config);  // never null
void http_client_destroy(HttpClient* client);                    // null is ignored

// The response body whatever the HTTP status (malloc'd, NUL-terminated; the
// caller frees it), or null when the transfer fails. `accept` is not sent.
char* http_client_get(HttpClient* client, const char* url, const char* accept);
// As http_client_get, but a body of more than `maxBodyBytes` fails the request
// (null, with an error line) once it is announced or has arrived that far, and
// with a positive `timeLimitMs` below the usual limits the request fails after
// that many milliseconds in all (connecting included).
char* http_client_get(HttpClient* client, const char* url, const char* accept, size_t maxBodyBytes,
                      long timeLimitMs = 0);
// As http_client_get, following up to 2 redirects and leaving TLS to libcurl's
// defaults.
char* http_client_get_no_server_auth(HttpClient* client, const char* url, const char* accept);

// True when the request went through with a status below 400. The body is
// dropped; `response` is not used. `code` (may be null) receives the HTTP
// status, 0 when no response arrived, on failure too.
bool http_client_post(HttpClient* client, const char* url, const char* contentType, const char* accept,
                      const char* charsets, const char* content, char** response, long* code);
// POST with the client certificate and key: the response body (malloc'd,
// NUL-terminated) or null on failure or a status of 400 or more. A positive
// "Retry-After" seconds value is stored into `retryAfter` (may be null).
char* http_client_post_csr(HttpClient* client, const char* url, const char* contentType, const char* accept,
                           const char* charsets, const char* contentTransferEncoding, const char* content,
                           char** response, long* code, int* retryAfter);
// False only when the transfer fails; any HTTP status counts as success. The
// response body is dropped.
bool http_client_delete(HttpClient* client, const char* url);

// Replace one file path of the client (not while another thread's request is
// running). False for a null client.
bool http_client_replace_ca_cert(HttpClient* client, const char* path);
bool http_client_replace_tls_cert(HttpClient* client, const char* path);
bool http_client_replace_private_key(HttpClient* client, const char* path);

// "http://" or "https://" (by the client's secure flag) + host + path, with a
// "/" put in front of a non-empty path that lacks it.
std::string http_client_make_url(HttpClient* client, const std::string& host, const std::string& path);

// TLS options on a libcurl easy handle (a CURL*). When `secure` and every file
// is given: the CA file with peer and host-name verification, and for the second
// form the client key and certificate; otherwise nothing is set.
void configureSecureCurlClient(bool secure, const char* caFile, void* curl);
void configureSecureCurlClient(bool secure, const char* caFile, const char* certFile, const char* keyFile, void* curl);
// Turns peer and host-name verification off.
void configureSecureCurlClientNoVerify(void* curl);
