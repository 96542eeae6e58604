// Helpers of the store tests: runtimes of their own for loads, slot
// stand-ins, child processes for what only a process of its own holds,
// keys and packages made at test time with openssl, keytool, jarsigner and
// Python's zipfile.
#ifndef VRAXEG_TESTS_STORE_STORE_TEST_SUPPORT_H_
#define VRAXEG_TESTS_STORE_STORE_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/owned.h"
#include "core/package_info.h"
#include "core/slots.h"
#include "store/image_writer.h"
#include "store/memory_image_reader.h"
#include "store/public_key_cache.h"
#include "store/runtime.h"
#include "support/test_support.h"
#include "vraxeg/global_name.h"
#include "vraxeg/store.h"

namespace vraxeg::test {

inline constexpr char kJdkBin[] = VRAXEG_JDK_BIN "/";  // the JDK the build found

// InChild runs fn in a forked child and expects it to pass, for a test
// that needs the process's own state fresh (the default runtime's store,
// which loads at most four times and fills the process's pair pool for
// good); a test that can run on a TestRuntime does. The child's assertion
// failures are printed where they happen.
template <typename Fn>
void InChild(Fn&& fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

// The store tests' name for SlotSwap.
using SlotOverride = SlotSwap;

// FixedKeyProvider appends the key bytes of the std::string its context
// points at.
inline void FixedKeyProvider(ByteBuffer* out, ErrorRecord*, void* context) {
  const std::string& key = *static_cast<const std::string*>(context);
  out->append(out, reinterpret_cast<const VoUInt8*>(key.data()), static_cast<int>(key.size()));
}

// TestRuntime: a runtime of its own for one test, so that it loads, looks
// up and caches a key without a child process or a replaced slot. Its key
// cache takes key through FixedKeyProvider (no key: the certificate
// provider reads the package SetPackage names).
class TestRuntime {
 public:
  explicit TestRuntime(std::string key = {}) : key_(std::move(key)) {
    if (!key_.empty()) SetKeyProvider(own_.runtime(), &FixedKeyProvider, &key_);
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  Runtime& get() { return own_.runtime(); }
  operator Runtime&() { return own_.runtime(); }
  PairPool& pairPool() { return own_.pairPool(); }

  // SetPackage records the package information once: codePath is what
  // slot 32 gives this runtime, dataDir slot 33.
  void SetPackage(const std::string& codePath, const std::string& dataDir = "/data/data/test") {
    ByteBufferPtr imei = NewByteBuffer(), imsi = NewByteBuffer();
    StorePackageInfo(own_.packageInfo(), codePath.c_str(), dataDir.c_str(), imei.get(), imsi.get(),
                     nullptr);
  }

  // Arm arms the image source for one load of image.
  void Arm(MemoryImage* image) { ArmMemoryImage(own_.runtime(), image); }

 private:
  std::string key_;
  OwnRuntime own_;
};

// The stand-in of GetPublicKey (slot 22) hands out copies of this key.
inline std::string& StandInKey() {
  static std::string key;
  return key;
}

inline ByteBuffer* StandInGetPublicKey(ErrorRecord* err) {
  if (err != nullptr) {
    *err = ErrorRecord{};
    std::snprintf(err->tag, sizeof(err->tag), "T-__SI_b");
  }
  if (StandInKey().empty()) return nullptr;
  return BufferOf(StandInKey()).release();
}

// PublicKeyStandIn installs the stand-in with key for its lifetime.
class PublicKeyStandIn {
 public:
  explicit PublicKeyStandIn(std::string key) : slot_(VO_SLOT_GET_PUBLIC_KEY, &StandInGetPublicKey) {
    saved_ = StandInKey();
    StandInKey() = std::move(key);
  }
  ~PublicKeyStandIn() { StandInKey() = saved_; }

 private:
  SlotSwap slot_;
  std::string saved_;
};

// The stand-ins of the package-path and data-directory providers.
inline std::string& StandInPackagePath() {
  static std::string path;
  return path;
}
inline std::string& StandInDataDir() {
  static std::string path;
  return path;
}
inline void AppendStandInPackagePath(ByteBuffer* out) {
  out->append(out, reinterpret_cast<const VoUInt8*>(StandInPackagePath().data()),
              static_cast<int>(StandInPackagePath().size()));
}
inline void AppendStandInDataDir(ByteBuffer* out) {
  out->append(out, reinterpret_cast<const VoUInt8*>(StandInDataDir().data()),
              static_cast<int>(StandInDataDir().size()));
}

class PackagePathStandIn {
 public:
  explicit PackagePathStandIn(std::string path)
      : slot_(VO_SLOT_APPEND_PACKAGE_CODE_PATH, &AppendStandInPackagePath) {
    saved_ = StandInPackagePath();
    StandInPackagePath() = std::move(path);
  }
  ~PackagePathStandIn() { StandInPackagePath() = saved_; }

 private:
  SlotSwap slot_;
  std::string saved_;
};

inline int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// RsaKey: an RSA key made by openssl, with the bytes GetPublicKey would
// return for a certificate of it (0x00 and the DER RSAPublicKey).
struct RsaKey {
  std::string pem;       // path of the private key
  std::string keyBytes;  // 0x00 || RSAPublicKey DER
};

inline bool MakeRsaKey(const TempDir& dir, const std::string& name, int bits, RsaKey* key) {
  key->pem = dir.File(name + ".pem");
  const std::string der = dir.File(name + ".pub.der");
  if (Shell("openssl genrsa -out " + Quote(key->pem) + " " + std::to_string(bits) +
            " 2>/dev/null && openssl rsa -in " + Quote(key->pem) +
            " -RSAPublicKey_out -outform DER -out " + Quote(der) + " 2>/dev/null") != 0) {
    return false;
  }
  key->keyBytes = std::string(1, '\0') + ReadFile(der);
  return key->keyBytes.size() > 1;
}

// Keystore: a keytool key pair; certificate is the DER certificate and
// keyBytes what GetPublicKey returns for it, both taken with keytool and
// openssl.
struct Keystore {
  std::string path;
  std::string alias = "cert";
  std::string certificate;
  std::string keyBytes;
};

inline bool MakeKeystore(const TempDir& dir, const std::string& name, int bits, Keystore* ks) {
  ks->path = dir.File(name + ".p12");
  const std::string cert = dir.File(name + ".cert.der");
  const std::string der = dir.File(name + ".pub.der");
  const std::string keytool = std::string(kJdkBin) + "keytool";
  if (Shell(keytool + " -genkeypair -keystore " + Quote(ks->path) +
            " -storetype PKCS12 -storepass testpass -keypass testpass -alias " + ks->alias +
            " -keyalg RSA -keysize " + std::to_string(bits) +
            " -dname CN=VraxegTest -validity 3650 -noprompt >/dev/null 2>&1") != 0) {
    return false;
  }
  if (Shell(keytool + " -exportcert -keystore " + Quote(ks->path) + " -storepass testpass -alias " +
            ks->alias + " -file " + Quote(cert) + " >/dev/null 2>&1") != 0) {
    return false;
  }
  if (Shell(
          "openssl x509 -inform DER -in " + Quote(cert) +
          " -pubkey -noout 2>/dev/null | openssl rsa -pubin -RSAPublicKey_out -outform DER -out " +
          Quote(der) + " 2>/dev/null") != 0) {
    return false;
  }
  ks->certificate = ReadFile(cert);
  ks->keyBytes = std::string(1, '\0') + ReadFile(der);
  return !ks->certificate.empty() && ks->keyBytes.size() > 1;
}

struct ZipEntryInput {
  std::string name;
  std::string bytes;
  bool deflate = false;
};

// MakeZip writes the entries, in order and duplicates included, with
// Python's zipfile; world-readable, as an installed package is.
inline bool MakeZip(const TempDir& dir, const std::string& path,
                    const std::vector<ZipEntryInput>& entries) {
  const std::string script = dir.File("make_zip.py");
  WriteFile(script, "import sys, zipfile, warnings\n"
                    "warnings.simplefilter('ignore')\n"
                    "args = sys.argv[2:]\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                    "    for i in range(0, len(args), 3):\n"
                    "        info = zipfile.ZipInfo(args[i], date_time=(2024, 1, 1, 0, 0, 0))\n"
                    "        info.compress_type = zipfile.ZIP_DEFLATED if args[i + 2] == '1' else "
                    "zipfile.ZIP_STORED\n"
                    "        info.external_attr = 0o644 << 16\n"
                    "        z.writestr(info, open(args[i + 1], 'rb').read())\n");
  std::string command = "python3 " + Quote(script) + " " + Quote(path);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string file = dir.File("entry_" + std::to_string(i) + ".bin");
    WriteFile(file, entries[i].bytes);
    command += " " + Quote(entries[i].name) + " " + Quote(file) +
               (entries[i].deflate ? " 1" : " 0");
  }
  return Shell(command) == 0 && Shell("chmod 644 " + Quote(path)) == 0;
}

inline bool SignPackage(const std::string& package, const Keystore& ks) {
  return Shell(std::string(kJdkBin) + "jarsigner -keystore " + Quote(ks.path) +
               " -storepass testpass " + Quote(package) + " " + ks.alias + " >/dev/null 2>&1") ==
             0 &&
         Shell("chmod 644 " + Quote(package)) == 0;
}

// A small configuration: three application keys with their secrets, the
// ttid, the MMPid and two extra data.
inline ImageContent SampleContent() {
  ImageContent content;
  content.records = {{"QZ0", "app-key-zero"}, {"QZ1", "app-key-one"}, {"QZ2", "app-key-two"},
                     {"T", "ttid-4711"},      {"P", "mmpid-0815"},    {"SafeExtend", "envelope"},
                     {"region", "eu-west=1"}};
  content.secrets = {"secret-zero", "secret-one", "secret-two"};
  return content;
}

inline std::string WriteSampleImage(const std::string& keyBytes, uint32_t seed = 7) {
  ImageWriteOptions options;
  options.seed = seed;
  ImageWriteResult written = WriteImage(SampleContent(), keyBytes, options);
  EXPECT_TRUE(written.ok()) << written.message;
  return written.image;
}

}  // namespace vraxeg::test

#endif  // VRAXEG_TESTS_STORE_STORE_TEST_SUPPORT_H_
