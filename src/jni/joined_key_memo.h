// JoinedKeyMemo: the storage key ("<key>%<type tag>") a thread joined
// last. A Java String never changes, so the same key object and tag join
// to the same text again; keeping the joined String saves reading the
// key's characters and making a new String on every put and get of that
// key, which was a fifth of a round trip. The key is held as a weak
// reference, so the memo keeps no app String alive; the joined String is
// the memo's own global reference.
#ifndef VRAXEG_JNI_JOINED_KEY_MEMO_H_
#define VRAXEG_JNI_JOINED_KEY_MEMO_H_

#include <jni.h>

#include <cstddef>

namespace vraxeg {

class JoinedKeyMemo {
 public:
  static constexpr size_t kMaxTag = 15;  // longer tags are not kept

  JoinedKeyMemo() = default;
  JoinedKeyMemo(const JoinedKeyMemo&) = delete;
  JoinedKeyMemo& operator=(const JoinedKeyMemo&) = delete;

  // Find answers the joined String kept for key and tag (a global
  // reference the memo owns, valid until it is replaced), or null.
  jstring Find(JNIEnv* env, jstring key, const char* tag);
  // Remember keeps joined (the caller's reference, copied) as the join of
  // key and tag, in place of what was kept.
  void Remember(JNIEnv* env, jstring key, const char* tag, jstring joined);
  // Forget deletes the kept references through env.
  void Forget(JNIEnv* env);
  // Orphan hands the kept references to the next Find or Remember on any
  // thread, for a thread that ends: no JNIEnv is at hand then.
  void Orphan();

 private:
  jweak key_ = nullptr;
  jstring joined_ = nullptr;
  char tag_[kMaxTag + 1] = {};
};

// LentJoinedKeyMemo is the calling thread's memo for one put or get, or
// null in a call nested on the same thread (from inside the storage's own
// methods), which must not replace the String the outer call still uses.
class LentJoinedKeyMemo {
 public:
  LentJoinedKeyMemo();
  LentJoinedKeyMemo(const LentJoinedKeyMemo&) = delete;
  LentJoinedKeyMemo& operator=(const LentJoinedKeyMemo&) = delete;
  ~LentJoinedKeyMemo();

  JoinedKeyMemo* get() const { return memo_; }

 private:
  JoinedKeyMemo* memo_ = nullptr;
};

}  // namespace vraxeg

#endif  // VRAXEG_JNI_JOINED_KEY_MEMO_H_
