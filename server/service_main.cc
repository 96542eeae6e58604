// vraxeg-server: the verification service (service.h) as a program: its
// options, the signals (SIGHUP reloads the configuration, SIGTERM and
// SIGINT stop it gracefully) and the start-up line that names the port.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "core/secret.h"
#include "service.h"
#include "tool_config.h"
#include "tool_text.h"

namespace {

// ReadAuthToken takes the bearer token from path: its first line, which
// must not be empty.
std::string ReadAuthToken(const std::string& path) {
  std::string text = vraxeg::tool::ReadFileBytes(path, "the auth token file " + path);
  // Without a line break end is npos and the whole text is the token; "abc\r\ndef" gives "abc".
  // Spaces are kept as part of the token.
  const size_t end = text.find_first_of("\r\n");
  std::string token = text.substr(0, end);
  // The buffer held the whole file, so it is wiped as soon as the token is copied out, before the
  // check below can throw.
  vraxeg::SecureWipe(text.data(), text.size());
  // An empty token would mean no authentication in ServiceOptions, so a blank first line has to
  // stop the start-up instead.
  if (token.empty()) throw std::runtime_error("the auth token file " + path + " is empty");
  struct stat st {};
  // Only warns, and the token is used either way: mode 0640 is reported, 0600 is not. A failed
  // stat skips the warning.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    vraxeg::service::Log(
        "warn", "event=config message=\"" + path + " is readable by other users; chmod 600 it\"");
  }
  return token;
}

// Splits at the last colon, since an IPv6 host has colons of its own: "[::1]:8080" gives host
// "::1" and port 8080. The host is not checked here.
void SplitListen(const std::string& listen, std::string* host, uint16_t* port) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("--listen: HOST:PORT");
  *host = listen.substr(0, colon);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  const int32_t value = vraxeg::tool::ParseInt32(listen.substr(colon + 1), "--listen port");
  // Checked before the narrowing cast, where 65536 would wrap to 0 and mean any free port.
  if (value < 0 || value > 65535) throw std::runtime_error("--listen: a port is 0 to 65535");
  *port = static_cast<uint16_t>(value);
}

}  // namespace

// CLI11_PARSE and the option setup throw only for what CLI11 reports
// itself; everything after them is caught below.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  CLI::App app{
      "vraxeg-server: verifies what the app signs, opens what it seals and encrypts, over "
      "HTTP/1.1 with JSON bodies. Endpoints: POST /v1/verify, /v1/open-token, "
      "/v1/open-envelope, /v1/open-stored (and /v1/sign with --allow-sign); GET /healthz, "
      "/readyz, /metrics. SIGHUP reloads the configuration, SIGTERM stops after the requests in "
      "flight."};
  // The options below write straight into these fields, so the struct's initial values are the
  // defaults for whatever the command line leaves out.
  vraxeg::service::ServiceOptions options;
  // hardware_concurrency may return 0 when the count is unknown; that becomes one thread.
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  std::string config, listen = "127.0.0.1:8080", authTokenFile;
  unsigned grace = 10;
  size_t maxBody = options.maxBody;
  app.add_option("-c,--config", config,
                 "the service's configuration: {\"apps\": [{\"name\", \"config\", "
                 "\"certificate\", \"receiverKey\"}, ...]}")
      ->required();
  app.add_option("--listen", listen,
                 "HOST:PORT to listen on (default 127.0.0.1:8080; port 0: any free port; "
                 "0.0.0.0 or [::] for every interface)");
  app.add_option("--threads", options.threads, "threads serving requests (default: the cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--auth-token-file", authTokenFile,
                 "require \"Authorization: Bearer <token>\" with the token of this file's first "
                 "line (all but /healthz and /readyz)");
  app.add_flag("--allow-sign", options.allowSign,
               "WARNING: also serve POST /v1/sign, which returns what each method returns, "
               "signatures included: whoever reaches the service can then sign requests as the "
               "app. Off by default: the service answers match or mismatch only");
  // The accepted range is 64 bytes to 64 MiB (67108864).
  app.add_option("--max-body", maxBody, "largest request body in bytes (default 1048576)")
      ->check(CLI::Range(size_t{64}, size_t{64} << 20));
  app.add_option("--max-in-flight", options.maxInFlight,
                 "requests handled at once; more are answered 503 (default 1024)")
      ->check(CLI::Range(1u, 1u << 20));
  app.add_option("--max-connections", options.maxConnections,
                 "connections open at once; more are refused (default 4096)")
      ->check(CLI::Range(1u, 1u << 20));
  app.add_option("--max-batch", options.maxBatch, "requests in one batch (default 1000)")
      ->check(CLI::Range(size_t{1}, size_t{100000}));
  app.add_option("--idle-timeout", options.idleTimeoutSeconds,
                 "seconds a connection may send nothing, in its headers or between requests "
                 "(default 30)")
      ->check(CLI::Range(1u, 3600u));
  app.add_option("--request-timeout", options.requestTimeoutSeconds,
                 "seconds a request's body may take (default 30)")
      ->check(CLI::Range(1u, 3600u));
  app.add_option("--shutdown-grace", grace,
                 "seconds SIGTERM waits for the requests in flight (default 10)");
  app.add_flag("--access-log", options.accessLog,
               "a log line for every request (errors are always logged)");
  // Returns from main on --help or a bad option, before the configuration or token file is read.
  CLI11_PARSE(app, argc, argv);
  options.maxBody = maxBody;

  // The signals are taken by one thread with sigwait; every other thread
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Has to come before Service is constructed, so that threads started from there on inherit the
  // mask. A signal arriving during start-up stays pending until sigwait takes it, where the
  // default action would end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  try {
    SplitListen(listen, &options.host, &options.port);
    if (!authTokenFile.empty()) options.authToken = ReadAuthToken(authTokenFile);
    // A configuration that cannot be loaded throws here and ends the process with status 1; after
    // start-up, the same failure in Reload leaves the service running.
    vraxeg::service::Service service(options, config);
    // The port is asked of the service rather than taken from options, because with port 0 it is
    // known only once bound.
    vraxeg::service::Log("info", "event=listening address=" + options.host + ":" +
                                     std::to_string(service.port()) +
                                     " threads=" + std::to_string(options.threads) +
                                     " auth=" + (options.authToken.empty() ? "off" : "bearer") +
                                     " sign=" + (options.allowSign ? "ALLOWED" : "off"));
    if (options.allowSign) {
      vraxeg::service::Log("warn",
                           "event=sign_allowed message=\"POST /v1/sign hands out signatures: "
                           "whoever reaches this service can sign as its apps\"");
    }
    for (;;) {
      int sig = 0;
      // sigwait returns an error number on failure, and sig is then not to be relied on.
      if (sigwait(&signals, &sig) != 0) continue;
      if (sig == SIGHUP) {
        // The result can be ignored: on failure Reload logs and keeps the running set.
        service.Reload();
        continue;
      }
      // The set holds three signals and SIGHUP was handled above, so anything but SIGTERM is
      // SIGINT.
      vraxeg::service::Log(
          "info", std::string("event=stopping signal=") + (sig == SIGTERM ? "TERM" : "INT"));
      // The signals stay blocked during the wait, so a second SIGTERM does not cut the grace
      // period short.
      service.Shutdown(grace);
      break;
    }
  } catch (const std::exception& e) {
    vraxeg::service::Log(
        "error", std::string("event=failed reason=\"") + vraxeg::tool::Shown(e.what()) + "\"");
    // The service was destroyed as the exception left the try block, so nothing in it still runs
    // when the token is wiped.
    vraxeg::SecureWipe(options.authToken.data(), options.authToken.size());
    return 1;
  }
  vraxeg::SecureWipe(options.authToken.data(), options.authToken.size());
  return 0;
}
