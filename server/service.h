// vraxeg-server: the verification service over HTTP/1.1 (keep-alive, JSON
// bodies) on libmicrohttpd, built on the server library's C surface.
//
// Endpoints (POST bodies are one JSON request object, or a JSON array of
// them answered by an array in the same order):
//   POST /v1/verify         method, arguments and the app's output ("expect")
//                           -> {"match": true|false}
//   POST /v1/open-token     -> every field of a security body
//   POST /v1/open-envelope  -> the report lines of a SafeExtend envelope
//   POST /v1/open-stored    -> a dynamic-store text's value
//   POST /v1/sign           what a method returns; only with allowSign,
//                           otherwise 403: a service that hands out
//                           signatures lets whoever reaches it sign as the
//                           app
//   GET  /healthz           the process answers
//   GET  /readyz            200 once an app set is loaded
//   GET  /metrics           Prometheus text: requests, matches, mismatches,
//                           errors and a latency histogram per endpoint
// Every request names its app ("app"); the apps come from the service's
// configuration file (ServiceApps) and are replaced whole by Reload, which
// requests already running never notice.
//
// With an auth token, every endpoint but /healthz and /readyz needs
// "Authorization: Bearer <token>" (compared in constant time). Bodies over
// maxBody are refused with 413 before they are read; more than maxInFlight
// requests at once are answered 503 at once. The log never holds a
// request's body, a token or a secret.
#ifndef VRAXEG_SERVER_SERVICE_H_
#define VRAXEG_SERVER_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vraxeg::service {

struct ServiceOptions {
  std::string host = "127.0.0.1";  // numeric IPv4 or IPv6 address
  uint16_t port = 8080;            // 0: any free port (see Service::port)
  unsigned threads = 1;
  size_t maxBody = size_t{1} << 20;
  unsigned maxInFlight = 1024;
  unsigned maxConnections = 4096;
  unsigned idleTimeoutSeconds = 30;     // a connection with nothing sent for this long is closed
  unsigned requestTimeoutSeconds = 30;  // a body not complete by then: 408
  size_t maxBatch = 1000;
  bool allowSign = false;
  std::string authToken;  // empty: no authentication
  bool accessLog = false;
};

// Log writes one line to standard error: the time, level and event.
void Log(const char* level, const std::string& line);

class ServiceState;

class Service {
 public:
  // configPath: the service's configuration file (ServiceApps). Throws
  // std::runtime_error when it cannot be loaded or the port not bound.
  Service(const ServiceOptions& options, const std::string& configPath);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  uint16_t port() const;

  // Reload reads the configuration again and swaps the app set in whole;
  // on failure the running set stays and false is returned (logged).
  bool Reload();

  // Shutdown stops accepting connections, waits up to graceSeconds for the
  // requests in flight to finish, then closes every connection.
  void Shutdown(unsigned graceSeconds);

 private:
  std::unique_ptr<ServiceState> state_;
};

}  // namespace vraxeg::service

#endif  // VRAXEG_SERVER_SERVICE_H_
