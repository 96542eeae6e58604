// The dynamic store's texts: the stored-text opener, the value texts of
// each type and the storage keys. Byte 0 picks what the rest is, bytes 1
// and 2 the lengths of the IMEI and IMSI texts (mod 16) taken after them:
//   0: a stored text. The opener reports "not base64" exactly when the
//      text does not decode, and otherwise gives what the library's own
//      decryption (DecryptWithDerivedKey, as DynamicGet uses it) gives.
//   1: a value text: sealed as DynamicPut seals it, it opens to itself.
//   2: numbers and bytes: every value text reads back as its value (int,
//      long exactly; float within the six decimals of its text; booleans;
//      non-empty byte arrays as lower-case hex), and a boolean text reads
//      as its first character says.
//   3: a storage key: it splits exactly at its last '%' before one of the
//      six tags, and key % tag splits back into key and tag.
//   4: a certificate (DER or PEM): when it gives a key, a text sealed
//      under that key opens through the certificate.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error_record.h"
#include "core/owned.h"
#include "dynamic/stored_text_opener.h"
#include "dynamic/value_text.h"
#include "fuzz_buffers.h"
#include "store/derived_key.h"
#include "store/public_key_cache.h"
#include "vraxeg/encoding.h"
#include "vraxeg/global_name.h"

namespace {

using vraxeg::ByteBufferPtr;
using vraxeg::DynamicType;
using vraxeg::StoredTextStatus;
using vraxeg::fuzz::BufferOf;
using vraxeg::fuzz::Bytes;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The key GetPublicKey (slot 22) hands the derived-key routines.
std::string g_publicKey;

ByteBuffer* CurrentPublicKey(ErrorRecord* err) {
  vraxeg::ResetErrorRecord(err, "__SI_b__", 6);
  return BufferOf(g_publicKey).release();
}

std::string Seal(const std::string& imei, const std::string& imsi, const std::string& value,
                 int* code) {
  ErrorRecord err = {};
  ByteBufferPtr out(g_newByte());
  vraxeg::EncryptWithDerivedKey(BufferOf(imei).get(), BufferOf(imsi).get(), BufferOf(value).get(),
                                out.get(), &err);
  *code = err.code;
  return err.code == 0 ? Bytes(out.get()) : "";
}

void CheckStoredText(const std::string& imei, const std::string& imsi, const std::string& stored) {
  std::string value;
  const StoredTextStatus status =
      vraxeg::OpenStoredTextWithKey(imei, imsi, g_publicKey, stored, &value);
  ByteBufferPtr decoded(_h_x_3_e_(BufferOf(stored).get()));
  Check((status == StoredTextStatus::kNotBase64) == (decoded == nullptr),
        "not base64 exactly when it does not decode");
  ErrorRecord err = {};
  ByteBufferPtr plain(g_newByte());
  vraxeg::DecryptWithDerivedKey(BufferOf(imei).get(), BufferOf(imsi).get(), BufferOf(stored).get(),
                                plain.get(), &err);
  if (status == StoredTextStatus::kOpened) {
    Check(err.code == 0 && !value.empty() && value == Bytes(plain.get()),
          "the opener sees what the library decrypts");
  } else if (status == StoredTextStatus::kNothingInside) {
    Check(plain->length == 0, "nothing inside for the library either");
  }
}

void CheckValueText(const std::string& imei, const std::string& imsi, const std::string& value) {
  int code = 0;
  const std::string stored = Seal(imei, imsi, value, &code);
  if (value.empty()) {
    Check(code != 0, "an empty value text is refused");
    return;
  }
  Check(code == 0, "a value text seals");
  std::string back;
  Check(vraxeg::OpenStoredTextWithKey(imei, imsi, g_publicKey, stored, &back) ==
                StoredTextStatus::kOpened &&
            back == value,
        "a sealed value text opens to itself");
}

template <typename T>
T Take(const std::string& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

void CheckNumbers(const std::string& rest) {
  ErrorRecord err = {};
  const int32_t i = Take<int32_t>(rest, 0);
  vraxeg::CText intText(vraxeg::IntValueText(i, &err));
  Check(intText != nullptr && vraxeg::IntFromText(intText.get()) == i, "int round trip");

  const int64_t l = Take<int64_t>(rest, 4);
  vraxeg::CText longText(vraxeg::LongValueText(l, &err));
  Check(longText != nullptr && vraxeg::LongFromText(longText.get()) == l, "long round trip");

  const float f = Take<float>(rest, 12);
  vraxeg::CText floatText(vraxeg::FloatValueText(f, &err));
  Check(floatText != nullptr, "a float text is made");
  char expected[64];
  std::snprintf(expected, sizeof(expected), "%f", static_cast<double>(f));
  Check(std::strcmp(floatText.get(), expected) == 0, "a float text is its %f");
  const float back = vraxeg::FloatFromText(floatText.get());
  if (std::isnan(f)) {
    Check(std::isnan(back), "nan reads back as nan");
  } else if (std::isinf(f)) {
    Check(back == f, "infinities read back");
  } else {
    const float ulp = std::nextafter(std::fabs(f), INFINITY) - std::fabs(f);
    Check(std::fabs(back - f) <= 5e-7f + ulp, "a float reads back within its six decimals");
  }

  for (uint8_t b : {uint8_t{0}, uint8_t{1}, static_cast<uint8_t>(rest.empty() ? 2 : rest[0])}) {
    vraxeg::CText boolText(vraxeg::BooleanValueText(b));
    ErrorRecord boolErr = {};
    Check(boolText != nullptr && vraxeg::BooleanFromText(boolText.get(), &boolErr) == (b == 1) &&
              boolErr.code == 0,
          "boolean round trip");
  }
  ErrorRecord boolErr = {};
  const bool read = vraxeg::BooleanFromText(rest.c_str(), &boolErr);
  const char first = rest.empty() ? '\0' : rest[0];
  Check(read == (first == '1') && (boolErr.code != 0) == (first != '0' && first != '1'),
        "a boolean text reads as its first character");

  vraxeg::CText hex(
      vraxeg::ByteArrayValueText(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), &err));
  Check(hex != nullptr && std::strlen(hex.get()) == 2 * rest.size(), "hex of every byte");
  for (const char* c = hex.get(); *c != '\0'; ++c) {
    Check((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'), "lower-case hex digits");
  }
  // An empty text decodes to nothing at all: no put ever stores one.
  ByteBufferPtr bytes(vraxeg::ByteArrayFromText(hex.get()));
  Check(rest.empty() ? bytes == nullptr : bytes != nullptr && Bytes(bytes.get()) == rest,
        "byte array round trip");
}

void CheckStorageKey(const std::string& rest) {
  std::string key;
  DynamicType type;
  const bool split = vraxeg::SplitStorageKey(rest, &key, &type);
  const size_t at = rest.rfind('%');
  if (split) {
    Check(at != std::string::npos && key == rest.substr(0, at) &&
              rest.substr(at + 1) == vraxeg::TypeTag(type),
          "a split is at the last '%' before a tag");
  } else if (at != std::string::npos) {
    const std::string tag = rest.substr(at + 1);
    for (const char* known : {"LString", "I", "F", "Z", "J", "[B"}) {
      Check(tag != known, "a known tag splits");
    }
  }
  for (DynamicType t : {DynamicType::kString, DynamicType::kInt, DynamicType::kFloat,
                        DynamicType::kBoolean, DynamicType::kLong, DynamicType::kByteArray}) {
    std::string again;
    DynamicType typeAgain;
    Check(vraxeg::SplitStorageKey(rest + "%" + vraxeg::TypeTag(t), &again, &typeAgain) &&
              again == rest && typeAgain == t,
          "key % tag splits back");
  }
}

void CheckCertificate(const std::string& imei, const std::string& imsi, const std::string& cert) {
  ByteBufferPtr der(BufferOf(cert));
  ByteBufferPtr key(g_newByte());
  ErrorRecord err = {};
  const bool derKey = vraxeg::AppendCertificateKey(der.get(), key.get(), &err);
  std::string value;
  const StoredTextStatus status = vraxeg::OpenStoredText(imei, imsi, cert, "AAAA", &value);
  // A text holding the PEM header is read as PEM, whatever else it is.
  const bool pem = cert.find("-----BEGIN CERTIFICATE-----") != std::string::npos;
  if (!pem) {
    Check(derKey == (status != StoredTextStatus::kNoCertificateKey), "a DER certificate's key");
  }
  if (status == StoredTextStatus::kNoCertificateKey || pem) return;
  g_publicKey = Bytes(key.get());
  int code = 0;
  const std::string stored = Seal(imei, imsi, "value", &code);
  if (code != 0) return;
  Check(vraxeg::OpenStoredText(imei, imsi, cert, stored, &value) == StoredTextStatus::kOpened &&
            value == "value",
        "a text sealed under the certificate's key opens through it");
}

// Device texts from the input; the Java side hands them over as C texts.
std::string DeviceText(const uint8_t* data, size_t length) {
  std::string text(reinterpret_cast<const char*>(data), length);
  for (char& c : text) {
    if (c == '\0') c = '0';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GlobalName[VO_SLOT_GET_PUBLIC_KEY] = reinterpret_cast<VoSlot>(&CurrentPublicKey);
  g_publicKey = std::string("\x00\x30\x81\x89\x02\x81\x81\x00\xC3\x5A\x01\x77", 12);
  if (size < 3) return 0;
  const size_t li = data[1] % 16, ls = data[2] % 16;
  if (size < 3 + li + ls) return 0;
  const std::string imei = DeviceText(data + 3, li);
  const std::string imsi = DeviceText(data + 3 + li, ls);
  const std::string rest(reinterpret_cast<const char*>(data + 3 + li + ls), size - 3 - li - ls);
  switch (data[0] % 5) {
    case 0:
      CheckStoredText(imei, imsi, rest);
      break;
    case 1:
      CheckValueText(imei, imsi, rest);
      break;
    case 2:
      CheckNumbers(rest);
      break;
    case 3:
      CheckStorageKey(rest);
      break;
    default:
      CheckCertificate(imei, imsi, rest);
      break;
  }
  return 0;
}
