#pragma once

// One HTTPS exchange with the maker's service. Certificates are always
// verified: against the given bundle, or against the system's trust store when
// that bundle cannot be loaded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrun::telemetry {

struct HttpRequest {
  std::string method = "GET";               // "GET" or "POST"
  std::string url;                          // an https:// address
  std::vector<std::string> headers;         // "Name: value"
  std::string body;                         // sent with POST
  std::chrono::milliseconds timeout{4000};  // for the whole exchange
  std::filesystem::path ca_bundle;          // PEM certificates; empty: the system's store
};

struct HttpResponse {
  long status = 0;   // the HTTP status code
  std::string body;  // at most kMaxResponseBytes
};

// Answers longer than this are refused; the service's answers are tiny.
inline constexpr std::size_t kMaxResponseBytes = 1 << 20;

// Performs one exchange and returns the response, whatever its status.
// Throws std::runtime_error when there is no response: no connection, the
// time limit passed, a certificate that cannot be verified, a refused
// protocol (anything but https), an answer over kMaxResponseBytes.
using Transport = std::function<HttpResponse(const HttpRequest&)>;

// The real exchange, through libcurl. Safe to call from any thread.
HttpResponse https_exchange(const HttpRequest& request);

// Readies the TLS and HTTP libraries once per process. Call it on the main
// thread before other threads start; https_exchange calls it too. It keeps
// OpenSSL from tearing down its state at exit, since a detached request may
// still be running then.
void prepare_https();

}  // namespace kestrun::telemetry
