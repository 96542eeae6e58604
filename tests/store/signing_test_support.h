// Helpers of the signing and secret-keyed encryption tests: a store loaded
// from the sample image (on a runtime of its own, or the process's inside a
// forked child, see InChild), the matching server-side configuration,
// queries, and the table of inputs every method is checked over.
#ifndef VRAXEG_TESTS_STORE_SIGNING_TEST_SUPPORT_H_
#define VRAXEG_TESTS_STORE_SIGNING_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/memory_image_reader.h"
#include "store/protect_test_support.h"
#include "store/server_verify.h"
#include "store/store_test_support.h"

namespace vraxeg::test {

// SampleStore: a runtime of its own whose key cache holds TestPublicKey()
// and whose image source is armed with the sample image packed for it; the
// first lookup loads the store. Hand it to the operations' overloads that
// take a runtime.
class SampleStore {
 public:
  SampleStore() : runtime_(TestPublicKey()), bytes_(WriteSampleImage(TestPublicKey())) {
    image_.bytes = reinterpret_cast<const uint8_t*>(bytes_.data());
    image_.length = bytes_.size();
    runtime_.Arm(&image_);
  }

  Runtime& get() { return runtime_.get(); }
  operator Runtime&() { return runtime_.get(); }

 private:
  TestRuntime runtime_;
  std::string bytes_;
  MemoryImage image_;
};

// ProcessSampleStore arms the default runtime's ImageSource with the same
// image and puts the key into slot 22, for the routines the slots hold.
// That store loads once per process: create it only in a child process.
class ProcessSampleStore {
 public:
  ProcessSampleStore() : key_(TestPublicKey()), bytes_(WriteSampleImage(TestPublicKey())) {
    image_.bytes = reinterpret_cast<const uint8_t*>(bytes_.data());
    image_.length = bytes_.size();
    ArmMemoryImage(&image_);
  }

 private:
  PublicKeyStandIn key_;
  std::string bytes_;
  MemoryImage image_;
};

// The configuration SampleContent() was packed from, as the server holds it.
inline server::ServerConfig SampleServerConfig() {
  server::ServerConfig config;
  const ImageContent content = SampleContent();
  for (size_t i = 0; i < content.secrets.size(); ++i) {
    config.appKeys.push_back({content.records[i].value, content.secrets[i]});
  }
  config.publicKey = TestPublicKey();
  return config;
}

// Query of the kind a handler builds.
struct Query {
  StoreQuery q{};
  std::string ext;
  explicit Query(int index = 0, int category = 0, int type = 0, const char* extData = nullptr) {
    q.index = index;
    q.category = category;
    q.type = type;
    q.kind = VO_STORE_QUERY_KIND_UNSET;
    if (extData != nullptr) {
      ext = extData;
      q.extData = ext.data();
    }
  }
  StoreQuery* get() { return &q; }
};

// The inputs every method is checked over.
inline std::vector<std::string> InputTable() {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  std::string longText;
  for (int i = 0; i < 5000; ++i) longText += static_cast<char>('a' + i % 26);
  return {"",
          "a",
          "hello world",
          std::string("\x00\x01\xff=&", 5),
          binary,
          longText,
          "a=b=c",
          "x=1&y=2",
          "SSO=s&DEV=d&TIME=t&IMEI=i&IMSI=m&extra&more",
          "API=a^V=v^IMEI=e^IMSI=s^TIME=1^ECODE=E",
          "12345",
          "-98765432109",
          "==&&=="};
}

inline void ExpectRecord(const ErrorRecord& err, const char* tag, int code, int extra = 0) {
  EXPECT_STREQ(err.tag, tag);
  EXPECT_EQ(err.code, code);
  EXPECT_EQ(err.extra, extra);
  EXPECT_EQ(err.preserve, 0);
}

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_STORE_SIGNING_TEST_SUPPORT_H_
