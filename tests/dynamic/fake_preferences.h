// Preferences over an in-memory map, for the store without a Java side:
// the outcome of every write or read can be forced, and JoinKey can fail.
#ifndef VRAXEG_TESTS_DYNAMIC_FAKE_PREFERENCES_H_
#define VRAXEG_TESTS_DYNAMIC_FAKE_PREFERENCES_H_

#include <map>
#include <string>
#include <utility>

#include "core/append_text.h"
#include "dynamic/preferences.h"

namespace vraxeg::test {

class FakePreferences final : public Preferences {
 public:
  FakePreferences(std::map<std::string, std::string>* storage, std::string key)
      : storage_(storage), key_(std::move(key)) {}

  bool joins = true;
  Outcome setOutcome = Outcome::kDone;
  Outcome getOutcome = Outcome::kDone;

  bool JoinKey(const char* typeTag, ErrorRecord*) override {
    storageKey_ = key_ + "%" + typeTag;
    return joins;
  }
  Outcome SetString(const char* text) override {
    if (setOutcome == Outcome::kDone) (*storage_)[storageKey_] = text;
    return setOutcome;
  }
  Outcome GetString(ByteBuffer* out) override {
    if (getOutcome != Outcome::kDone) return getOutcome;
    auto it = storage_->find(storageKey_);
    if (it == storage_->end()) return Outcome::kNoValue;
    AppendText(out, it->second.c_str());
    return Outcome::kDone;
  }

 private:
  std::map<std::string, std::string>* storage_;
  std::string key_;
  std::string storageKey_;
};

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_DYNAMIC_FAKE_PREFERENCES_H_
