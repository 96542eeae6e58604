// ServerVerify: the backend's side of the signing and encryption methods.
// From the configuration an image was packed from (application keys, their
// secrets, and the signing certificate's public-key bytes), it computes
// exactly what each Java method of the kit returns for the same arguments:
// the value, a null without an exception, or the exception the method
// raises. It never reads the store and shares no code with the library's
// signing path (only libgcrypt's set-up and the profile's constants): the
// digests and the cipher come from libgcrypt directly, the encodings and
// the mixing steps are its own. Not part of the library's exported surface.
//
// Java inputs are given as bytes: byte arrays as they are, Strings as the
// bytes the JNI layer reads, the VM's modified UTF-8 (standard UTF-8 except
// that a 0 character is C0 80 and a character beyond U+FFFF is two 3-byte
// surrogate sequences). std::nullopt stands for a Java null. A String result is
// returned as its bytes.
//
// Thread-safe: no state besides libgcrypt's one-time set-up.
#ifndef VRAXEG_STORE_SERVER_VERIFY_H_
#define VRAXEG_STORE_SERVER_VERIFY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vraxeg::server {

struct AppKeySecret {
  std::string appKey;  // record "QZ<index>"
  std::string secret;  // secret record of the same index
};

struct ServerConfig {
  std::vector<AppKeySecret> appKeys;  // in index order
  // The bytes GetPublicKey returns for the signing certificate (0x00 and
  // the DER RSA public key); only getCheckSignatureNative reads them.
  std::string publicKey;
};

// The DataContext of a call. index -1 reads as 0, as the JNI layer reads
// it. extData is a text: it ends at its first 0 byte.
struct CallContext {
  int index = 0;
  int category = 0;
  int type = 0;
  std::optional<std::string> extData;
};

enum class AnswerKind { kValue, kNull, kException };

// Answer: what a method call returns.
struct Answer {
  AnswerKind kind = AnswerKind::kNull;
  std::string value;  // kValue: the array's bytes or the String's bytes
  // kException: the ErrorRecord the method raises.
  std::string tag;
  int code = 0;
  int extra = 0;
  int preserve = 0;

  static Answer Value(std::string bytes);
  static Answer Null();
  static Answer Exception(std::string tag, int code, int extra = 0);

  // ExceptionText is the message of the raised java.lang.Exception:
  // "functionName:<tag>:errorCode:<code>:extraData:<extra>:preserve:<p>".
  std::string ExceptionText() const;
  bool operator==(const Answer& other) const = default;
};

// One routine per method, named after the Java method. Failures that
// depend only on the configuration and the arguments are modelled (no such
// application key -111 "_NS_Pb_0_", the methods' own argument codes); a
// store that loaded another configuration, or allocation failures, are not.
Answer GetZubSignByte(const ServerConfig& config, const std::optional<std::string>& data,
                      const CallContext& context);
// Category / type rows: (0, 0) value, (1, 0) SSO, (2, 0) SHA-1 sandwich;
// every other pair raises -304 "getExternalSignNative".
Answer GetExternalSignByte(const ServerConfig& config, const std::optional<std::string>& data,
                           const CallContext& context);
Answer GetZubToken(const ServerConfig& config, const std::optional<std::string>& data,
                   const std::optional<std::string>& keyText, const CallContext& context);
Answer GetSignNative(const ServerConfig& config, const std::optional<std::string>& parameters,
                     const std::optional<std::string>& data, const CallContext& context);
Answer GetCheckSignatureNative(const ServerConfig& config, const std::optional<std::string>& text,
                               const CallContext& context);
// PutN: base64 text of the ciphertext; GetN: the plaintext of base64 text.
// Null for a null or empty data, for text that is not base64 or not whole
// blocks, and for a plaintext whose padding check fails.
Answer PutN(const ServerConfig& config, const std::optional<std::string>& data,
            const CallContext& context);
Answer GetN(const ServerConfig& config, const std::optional<std::string>& data,
            const CallContext& context);

// ConstantTimeEquals compares the bytes of a and b in time that depends
// only on their lengths; a difference in length is not hidden.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Answers equal when their kinds match and their values (kValue) or their
// records (kException) are equal, compared in constant time.
bool AnswersMatch(const Answer& expected, const Answer& actual);

}  // namespace vraxeg::server

#endif  // VRAXEG_STORE_SERVER_VERIFY_H_
