#pragma once

// A stand-in for the maker's service: an HTTPS server on 127.0.0.1 with
// certificates made by the openssl command for the test, and the client
// pointed at it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/text_format.h"
#include "app/telemetry/telemetry.h"
#include "app/telemetry/telemetry_detail.h"
#include "support/test_support.h"

extern char** environ;

namespace kestrun::test {

// Certificates for the test server, made once with the openssl command:
// a certificate authority the client trusts, a server certificate for
// 127.0.0.1 signed by it, and two it must refuse: one signed by another
// authority and one for another host name.
class TestPki {
 public:
  TestPki() {
    make_authority("ca", "Kestrun Test CA");
    make_authority("other-ca", "Untrusted Test CA");
    make_server("server", "ca", "subjectAltName=IP:127.0.0.1");
    make_server("stranger", "other-ca", "subjectAltName=IP:127.0.0.1");
    make_server("misnamed", "ca", "subjectAltName=DNS:service.invalid");
  }

  std::string ca_bundle() const { return dir_.file("ca.pem"); }
  std::string cert(const std::string& name) const { return dir_.file(name + ".pem"); }
  std::string key(const std::string& name) const { return dir_.file(name + ".key"); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    int exit_code = -1;
    std::string err;
    run(args, &exit_code, &err);
    if (exit_code != 0) throw std::runtime_error("openssl failed: " + err);
  }

  void make_authority(const std::string& name, const std::string& subject) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             key(name), "-out", cert(name), "-days", "2", "-subj", "/CN=" + subject, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }

  void make_server(const std::string& name, const std::string& authority, const std::string& alt_names) {
    const std::string extensions = dir_.file(name + ".ext");
    std::ofstream(extensions) << alt_names << "\nbasicConstraints=CA:FALSE\n"
                              << "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             key(name), "-out", dir_.file(name + ".csr"), "-subj", "/CN=" + name});
    openssl({"x509", "-req", "-in", dir_.file(name + ".csr"), "-CA", cert(authority), "-CAkey",
             key(authority), "-CAcreateserial", "-out", cert(name), "-days", "2", "-extfile", extensions});
  }

  TempDir dir_;
};

struct ServerOptions {
  std::string certificate = "server";  // one of TestPki's server certificates
  int status = 200;
  bool hang = false;
  std::string latest = "{}";  // body of the latest-version answer
};

// tests/python/telemetry_server.py, running while the object lives.
class TestServer {
 public:
  TestServer(const TestPki& pki, const ServerOptions& options) {
    log_ = dir_.file("requests.jsonl");
    std::vector<std::string> args = {KESTRUN_TEST_PYTHON,
                                     std::string(KESTRUN_TEST_SCRIPTS) + "/telemetry_server.py",
                                     "--cert",
                                     pki.cert(options.certificate),
                                     "--key",
                                     pki.key(options.certificate),
                                     "--log",
                                     log_,
                                     "--status",
                                     std::to_string(options.status),
                                     "--latest",
                                     options.latest};
    if (options.hang) args.push_back("--hang");
    start(args);
  }

  ~TestServer() {
    if (output_ != nullptr) std::fclose(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Every request received so far, oldest first.
  std::vector<nlohmann::ordered_json> requests() const {
    std::vector<nlohmann::ordered_json> received;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) received.push_back(nlohmann::ordered_json::parse(line));
    }
    return received;
  }

 private:
  void start(const std::vector<std::string>& args) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    output_ = ::fdopen(pipe_ends[0], "r");
    if (failed != 0 || output_ == nullptr) throw std::runtime_error("the test server did not start");
    char line[64] = {};
    if (std::fgets(line, sizeof line, output_) == nullptr || std::sscanf(line, "port %d", &port_) != 1) {
      throw std::runtime_error("the test server gave no port");
    }
  }

  TempDir dir_;
  std::string log_;
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
  int port_ = 0;
};

// Points the process-wide client at `origin` with the test authority as its
// bundle while the object lives; afterwards the client has no service.
class ServiceOverride {
 public:
  explicit ServiceOverride(const std::string& origin, const std::string& ca_bundle,
                           const std::string& download_page = "https://example.invalid/download") {
    telemetry::ServiceSettings service;
    service.origin = origin;
    service.ca_bundle = ca_bundle;
    service.download_page = download_page;
    telemetry::detail::set_service_settings(service);
  }
  ~ServiceOverride() {
    // Events still in flight must not reach the next test's server.
    telemetry::wait_for_pending_events(std::chrono::seconds(10));
    telemetry::detail::set_service_settings({});
  }
  ServiceOverride(const ServiceOverride&) = delete;
  ServiceOverride& operator=(const ServiceOverride&) = delete;
};

// The header `name` of a recorded request, compared without regard to case.
inline std::optional<std::string> header(const nlohmann::ordered_json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (ascii_lower(pair[0].get<std::string>()) == ascii_lower(name)) return pair[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace kestrun::test
