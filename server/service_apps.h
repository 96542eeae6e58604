// The service's configuration file and the apps it opens: a JSON object
//
//   {"apps": [{"name": "shop", "config": "shop.json", "certificate": "shop.pem",
//              "receiverKey": "receiver.pem"}, ...]}
//
// name is required and unique (the server library's app name rules);
// config, certificate and receiverKey are each optional, as the app needs
// them (relative paths are read from the file's directory). Unknown
// members are refused, so that a typo never drops a key silently.
#ifndef VRAXEG_SERVER_SERVICE_APPS_H_
#define VRAXEG_SERVER_SERVICE_APPS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vraxeg/server.h"

namespace vraxeg::service {

// AppSet: the apps of one load, each opened once; read by any number of
// threads, released when the last request holding the set is done.
class AppSet {
 public:
  // Load opens every app of the file at path; expected: open them with
  // VRAXEG_SERVER_ALLOW_EXPECTED. Throws std::runtime_error naming the file
  // and the app (never a secret); warnings (a configuration others may
  // read) go to the log.
  static std::shared_ptr<const AppSet> Load(const std::string& path, bool expected);

  ~AppSet();
  AppSet(const AppSet&) = delete;
  AppSet& operator=(const AppSet&) = delete;

  // Find returns the app named name, or null.
  const vraxeg_server_app* Find(const std::string& name) const;
  size_t size() const { return apps_.size(); }

 private:
  AppSet() = default;
  std::map<std::string, vraxeg_server_app*> apps_;
};

}  // namespace vraxeg::service

#endif  // VRAXEG_SERVER_SERVICE_APPS_H_
