#include "jni/joined_key_memo.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace vraxeg {
namespace {

// The references of memos whose threads ended, deleted by the next memo
// use that has an env. Never destroyed: threads may still end while the
// process exits.
struct OrphanedRefs {
  struct Node {
    jweak key;
    jobject joined;
    Node* next;
  };
  std::atomic<bool> any{false};
  std::mutex lock;
  Node* first = nullptr;
};

OrphanedRefs& Orphans() {
  static auto* orphans = new OrphanedRefs();
  return *orphans;
}

void DeleteOrphans(JNIEnv* env) {
  OrphanedRefs& orphans = Orphans();
  if (!orphans.any.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(orphans.lock);
  while (orphans.first != nullptr) {
    OrphanedRefs::Node* node = orphans.first;
    orphans.first = node->next;
    if (node->key != nullptr) env->DeleteWeakGlobalRef(node->key);
    if (node->joined != nullptr) env->DeleteGlobalRef(node->joined);
    delete node;
  }
  orphans.any.store(false, std::memory_order_release);
}

struct ThreadMemo {
  JoinedKeyMemo memo;
  bool lent = false;

  ThreadMemo() = default;
  ThreadMemo(const ThreadMemo&) = delete;
  ThreadMemo& operator=(const ThreadMemo&) = delete;
  ~ThreadMemo() { memo.Orphan(); }
};
thread_local ThreadMemo g_threadMemo;

}  // namespace

jstring JoinedKeyMemo::Find(JNIEnv* env, jstring key, const char* tag) {
  DeleteOrphans(env);
  // A cleared weak reference is the same object as null: a null key must
  // not match it.
  if (joined_ == nullptr || key == nullptr || tag == nullptr || std::strcmp(tag, tag_) != 0) {
    return nullptr;
  }
  return env->IsSameObject(key_, key) ? joined_ : nullptr;
}

void JoinedKeyMemo::Remember(JNIEnv* env, jstring key, const char* tag, jstring joined) {
  Forget(env);
  if (key == nullptr || tag == nullptr || joined == nullptr) return;
  const size_t tagLength = std::strlen(tag);
  if (tagLength > kMaxTag) return;
  key_ = env->NewWeakGlobalRef(key);
  joined_ = static_cast<jstring>(env->NewGlobalRef(joined));
  if (key_ == nullptr || joined_ == nullptr) return Forget(env);
  std::memcpy(tag_, tag, tagLength + 1);
}

void JoinedKeyMemo::Forget(JNIEnv* env) {
  DeleteOrphans(env);
  if (key_ != nullptr) env->DeleteWeakGlobalRef(key_);
  if (joined_ != nullptr) env->DeleteGlobalRef(joined_);
  key_ = nullptr;
  joined_ = nullptr;
  tag_[0] = '\0';
}

void JoinedKeyMemo::Orphan() {
  if (key_ == nullptr && joined_ == nullptr) return;
  // Without memory for the note the two references stay with the VM.
  auto* node = new (std::nothrow) OrphanedRefs::Node{key_, joined_, nullptr};
  if (node != nullptr) {
    OrphanedRefs& orphans = Orphans();
    std::lock_guard<std::mutex> hold(orphans.lock);
    node->next = orphans.first;
    orphans.first = node;
    orphans.any.store(true, std::memory_order_release);
  }
  key_ = nullptr;
  joined_ = nullptr;
  tag_[0] = '\0';
}

LentJoinedKeyMemo::LentJoinedKeyMemo() {
  ThreadMemo& thread = g_threadMemo;
  if (thread.lent) return;
  thread.lent = true;
  memo_ = &thread.memo;
}

LentJoinedKeyMemo::~LentJoinedKeyMemo() {
  if (memo_ != nullptr) g_threadMemo.lent = false;
}

}  // namespace vraxeg
