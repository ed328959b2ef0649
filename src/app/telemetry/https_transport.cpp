/*
 * Carries out one request at a time through libcurl, with a fresh handle for each attempt, so
 * calls share nothing but the one-time library set-up. https_exchange runs that set-up, picks the
 * certificate store and calls perform, which fills the response and hands back libcurl's result
 * code. A bundle that cannot be loaded leads to a second attempt with the system's store. Other
 * failures become exceptions, while an HTTP error status is an ordinary response.
 */
#include "app/telemetry/https_transport.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace kestrun::telemetry {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  const size_t bytes = size * count;
  // Checked before appending, so the body never passes the limit: with 1,048,000 bytes held, a
  // block of 1,000 is refused because 1,049,000 exceeds 1,048,576.
  if (body->size() + bytes > kMaxResponseBytes) return 0;  // ends the transfer with an error
  body->append(data, bytes);
  return bytes;
}

void check(CURLcode code) {
  if (code != CURLE_OK) throw std::runtime_error(curl_easy_strerror(code));
}

// One attempt; `ca_bundle` empty uses the system's store.
CURLcode perform(const HttpRequest& request, const std::filesystem::path& ca_bundle, HttpResponse& response,
                 char (&error)[CURL_ERROR_SIZE]) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw std::runtime_error("libcurl could not make a handle");
  CURL* curl = handle.get();
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  for (const auto& header : request.headers) {
    // On failure libcurl returns null and leaves the old list alone, which `headers` then still
    // frees.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (!grown) throw std::bad_alloc();
    static_cast<void>(headers.release());  // the list lives on in `grown`
    headers.reset(grown);
  }
  // Without this a larger body waits for a "100 Continue" first.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
    static_cast<void>(headers.release());  // the list lives on in `grown`
    headers.reset(grown);
  }
  // The caller passes the same response and error buffer to a second attempt, so leftovers of the
  // first must go. An empty error text also tells the caller to use libcurl's general message.
  response.body.clear();
  error[0] = '\0';
  check(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
  // Keeps libcurl from using signals for its time limits, which is needed because requests run on
  // several threads.
  check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  // libcurl takes 0 as "no limit", so a caller that wants a bound must pass a positive time.
  check(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  check(curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  // The two checks belong together: the first demands a chain to a known authority, the second
  // that the certificate names the host in the URL.
  check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!ca_bundle.empty()) check(curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str()));
  check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body));
  check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body));
  check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error));
  if (request.method == "POST") {
    // The explicit size lets a body contain null bytes. libcurl does not copy the data given by
    // CURLOPT_POSTFIELDS, so request.body must stay unchanged until the transfer ends.
    check(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    check(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()));
  } else if (request.method == "GET") {
    check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  } else {
    throw std::invalid_argument("unsupported HTTP method " + request.method);
  }
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) check(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status));
  return code;
}

}  // namespace

void prepare_https() {
  static std::once_flag once;
  // If the set-up throws, the flag stays unset and the next call tries again. The OpenSSL call has
  // to come first, since libcurl's start-up may initialise OpenSSL and register the exit clean-up.
  std::call_once(once, [] {
    // Requests run on detached threads that may outlive main(); OpenSSL's
    // clean-up at exit would pull its state from under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl could not be initialised");
    }
  });
}

HttpResponse https_exchange(const HttpRequest& request) {
  prepare_https();
  HttpResponse response;
  char error[CURL_ERROR_SIZE];
  std::error_code ec;
  const bool bundle_usable =
      !request.ca_bundle.empty() && std::filesystem::is_regular_file(request.ca_bundle, ec);
  CURLcode code =
      perform(request, bundle_usable ? request.ca_bundle : std::filesystem::path(), response, error);
  // Only a bundle that fails to load is retried; a server certificate that fails verification is
  // not. The load fails before anything is sent, so a POST is not delivered twice. The second
  // attempt gets the full time limit again.
  if (code == CURLE_SSL_CACERT_BADFILE && bundle_usable) {
    // The shipped bundle cannot be loaded: the system's store it is.
    code = perform(request, {}, response, error);
  }
  if (code != CURLE_OK) throw std::runtime_error(error[0] ? error : curl_easy_strerror(code));
  return response;
}

}  // namespace kestrun::telemetry
