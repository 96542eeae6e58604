// Secrets are wiped before their memory goes back to the allocator.
//
// This binary replaces free(), and realloc() (which frees the old block of
// a growing buffer): while a watch is on, every block handed back is
// searched for the watched bytes before it is released. Every block is
// zeroed on release, so bytes of an earlier block never turn up in a later
// one. The library code under test is the shipped layers' objects, built
// with the release optimisation: a wipe the optimiser drops (a memset right
// before free()) shows here as a secret seen at release.
#include <dlfcn.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "core/owned.h"
#include "core/secret.h"
#include "dynamic/dynamic_store.h"
#include "dynamic/fake_preferences_jni.h"
#include "jni/cimpl_dynamic_data.h"
#include "store/protect_test_support.h"
#include "support/test_support.h"
#include "vraxeg/global_name.h"

namespace {

using FreeFn = void (*)(void*);
FreeFn g_free = nullptr;

__attribute__((constructor)) void FindFree() {
  g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
}

// What free() looks for: at most two needles in static storage, since
// free() itself must not allocate.
struct Watch {
  std::atomic<bool> on{false};
  char needles[2][64] = {};
  size_t lengths[2] = {};
  std::atomic<int> seen{0};
};
Watch g_watch;

}  // namespace

extern "C" void free(void* block) noexcept {
  // Blocks released before the real free() is known are kept.
  if (block == nullptr || g_free == nullptr) return;
  const size_t size = malloc_usable_size(block);
  if (g_watch.on.load()) {
    for (int i = 0; i < 2; ++i) {
      if (g_watch.lengths[i] != 0 &&
          memmem(block, size, g_watch.needles[i], g_watch.lengths[i]) != nullptr) {
        g_watch.seen.fetch_add(1);
      }
    }
  }
  std::memset(block, 0, size);
  g_free(block);
}

extern "C" void* realloc(void* block, size_t size) noexcept {
  if (block == nullptr) return std::malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  void* moved = std::malloc(size);
  if (moved == nullptr) return nullptr;
  const size_t held = malloc_usable_size(block);
  std::memcpy(moved, block, held < size ? held : size);
  free(block);
  return moved;
}

namespace vraxeg {
namespace {

using test::FakePreferencesJni;
using test::SlotSwap;

// SeenAtRelease runs action and returns how many blocks released during it
// held one of the needles.
int SeenAtRelease(std::string_view needle, std::string_view other,
                  const std::function<void()>& action) {
  const std::string_view needles[] = {needle, other};
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(needles[i].size(), sizeof(g_watch.needles[i]));
    if (!needles[i].empty()) std::memcpy(g_watch.needles[i], needles[i].data(), needles[i].size());
    g_watch.lengths[i] = needles[i].size();
  }
  g_watch.seen = 0;
  g_watch.on = true;
  action();
  g_watch.on = false;
  return g_watch.seen.load();
}

int SeenAtRelease(std::string_view needle, const std::function<void()>& action) {
  return SeenAtRelease(needle, {}, action);
}

constexpr char kSecret[] = "wipe-me-7f3a9c1e5b";

// A buffer holding the secret, made by the library (as every secret is).
ByteBuffer* SecretBytes() {
  ByteBuffer* bb = g_newByteSize(64);
  bb->append(bb, reinterpret_cast<const VoUInt8*>(kSecret), sizeof(kSecret) - 1);
  return bb;
}

// The secret as a malloc'd text, copied out of a buffer that is wiped.
char* CopyOfSecret(ByteBuffer* bb) {
  SecretBuffer source(bb);
  return source->toCString(source.get());
}

// The owners themselves. Inlined here, beside this free(), the optimiser
// keeps any wipe; a dropped one shows in the store's test below, whose code
// is compiled apart.
TEST(SecretOwnersTest, WipeBeforeRelease) {
  const struct {
    const char* name;
    std::function<void()> release;
    bool seen;
  } kCases[] = {
      // The plain owners show that the watch sees what is left behind.
      {"plain text", [] { CText text(CopyOfSecret(SecretBytes())); }, true},
      {"plain buffer", [] { ByteBufferPtr bb(SecretBytes()); }, true},
      {"secret text", [] { SecretText text(CopyOfSecret(SecretBytes())); }, false},
      {"secret buffer", [] { SecretBuffer bb(SecretBytes()); }, false},
      // Bytes past the length still count: the whole block is wiped.
      {"secret buffer, shortened",
       [] {
         SecretBuffer bb(SecretBytes());
         bb->length = 2;
       },
       false},
      {"null owners",
       [] {
         SecretBuffer bb(nullptr);
         SecretText text(nullptr);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int seen = SeenAtRelease(kSecret, [&] { c.release(); });
    if (c.seen) {
      EXPECT_GT(seen, 0);
    } else {
      EXPECT_EQ(seen, 0);
    }
  }
}

// The dynamic data store as CImplDynamicData runs it: neither a put nor a
// get leaves the value's text or bytes behind in released memory.
class StoreReleaseTest : public ::testing::Test {
 protected:
  static void DeviceIds(ByteBuffer* imei, ByteBuffer* imsi) {
    imei->append(imei, reinterpret_cast<const VoUInt8*>("356938035643809"), 15);
    imsi->append(imsi, reinterpret_cast<const VoUInt8*>("460001234567890"), 15);
  }

  SlotSwap publicKey_{VO_SLOT_GET_PUBLIC_KEY, &test::FixedPublicKey};
  SlotSwap deviceIds_{VO_SLOT_APPEND_DEVICE_IDS, &DeviceIds};
  FakePreferencesJni jni_;
  JNIEnv* env_ = jni_.env();
  jobject self_ = jni_.self();
  ErrorRecord err_ = {};
};

TEST_F(StoreReleaseTest, ValuesAreWipedOnEveryType) {
  // The Java values are made before the watch: their copies are the VM's.
  const std::string bytes("\x5e\xc7\x3e\x75\xa1\x9b\x42\xd0", 8);
  jstring javaString = jni_.String(kSecret);
  jbyteArray javaBytes = jni_.Bytes(bytes);
  const struct {
    const char* name;
    const char* needle;  // the value text
    std::string other;   // the value's bytes, when they differ from its text
    std::function<void(Preferences*, ErrorRecord*)> put;
    std::function<bool(Preferences*, ErrorRecord*)> get;  // true when it gave the value
  } kCases[] = {
      {"string", kSecret, "",
       [&](Preferences* p, ErrorRecord* err) { PutJavaString(env_, p, javaString, err); },
       [&](Preferences* p, ErrorRecord* err) {
         return FakePreferencesJni::Holds(GetJavaString(env_, self_, p, err), kSecret);
       }},
      {"int", "1357924680", "",
       [](Preferences* p, ErrorRecord* err) { PutIntValue(p, 1357924680, err); },
       [](Preferences* p, ErrorRecord* err) { return GetIntValue(p, err) == 1357924680; }},
      {"float", "12345.5", "",
       [](Preferences* p, ErrorRecord* err) { PutFloatValue(p, 12345.5f, err); },
       [](Preferences* p, ErrorRecord* err) { return GetFloatValue(p, err) == 12345.5f; }},
      {"long", "8642097531246", "",
       [](Preferences* p, ErrorRecord* err) { PutLongValue(p, -8642097531246LL, err); },
       [](Preferences* p, ErrorRecord* err) { return GetLongValue(p, err) == -8642097531246LL; }},
      // Any text whose first character is '1' is true.
      {"boolean", "wipe-me-boolean", "",
       [](Preferences* p, ErrorRecord* err) { DynamicPut(p, "1wipe-me-boolean", "Z", err); },
       [](Preferences* p, ErrorRecord* err) { return GetBooleanValue(p, err); }},
      {"byte array", "5ec73e75a19b42d0", bytes,
       [&](Preferences* p, ErrorRecord* err) { PutJavaByteArray(env_, p, javaBytes, err); },
       [&](Preferences* p, ErrorRecord* err) {
         return FakePreferencesJni::Holds(GetJavaByteArray(env_, p, err), bytes);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    JavaPreferences k(env_, self_, jni_.String("k"));
    EXPECT_EQ(SeenAtRelease(c.needle, c.other, [&] { c.put(&k, &err_); }), 0) << "put";
    ASSERT_EQ(err_.code, 0);
    bool gave = false;
    EXPECT_EQ(SeenAtRelease(c.needle, c.other, [&] { gave = c.get(&k, &err_); }), 0) << "get";
    EXPECT_EQ(err_.code, 0);
    EXPECT_TRUE(gave);
  }
}

}  // namespace
}  // namespace vraxeg
