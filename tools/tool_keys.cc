#include "tool_keys.h"

#include <fstream>
#include <iterator>

#include "core/error_record.h"
#include "core/owned.h"
#include "crypto/encoding.h"
#include "store/package_access.h"
#include "store/public_key_cache.h"
#include "tool_config.h"
#include "vraxeg/certificate.h"
#include "vraxeg/public_key.h"

namespace vraxeg::tool {
namespace {

// The content type of a PKCS #7 SignedData ContentInfo.
const std::string kSignedDataOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("cannot read the certificate source " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ByteBufferPtr BufferOf(const std::string& bytes) {
  ByteBufferPtr bb = NewByteBuffer(static_cast<int>(bytes.size()));
  if (bb == nullptr) throw ToolError("out of memory");
  bb->append(bb.get(), reinterpret_cast<const VoUInt8*>(bytes.data()),
             static_cast<int>(bytes.size()));
  return bb;
}

std::string Of(const ByteBuffer* bb) {
  return std::string(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
}

// PemBody decodes the first PEM block and reports its label.
std::string PemBody(const std::string& text, std::string* label) {
  const size_t begin = text.find("-----BEGIN ");
  const size_t labelEnd = text.find("-----", begin + 11);
  if (begin == std::string::npos || labelEnd == std::string::npos) {
    throw ToolError("no PEM block found");
  }
  *label = text.substr(begin + 11, labelEnd - begin - 11);
  const size_t body = text.find('\n', labelEnd);
  const size_t end = text.find("-----END " + *label + "-----", labelEnd);
  if (body == std::string::npos || end == std::string::npos || end < body) {
    throw ToolError("the PEM block " + *label + " has no end line");
  }
  ByteBufferPtr decoded(Base64Decode(BufferOf(text.substr(body, end - body)).get()));
  if (decoded == nullptr || decoded->length == 0) {
    throw ToolError("the PEM block " + *label + " is not valid base64");
  }
  return Of(decoded.get());
}

bool IsSignedData(const std::string& der) {
  ByteBufferPtr content(_RSpa_f__(BufferOf(der).get()));
  return content != nullptr && Of(content.get()).compare(0, kSignedDataOid.size(),
                                                         kSignedDataOid) == 0;
}

// BlockOfPackage picks the signature block the way ReadSigningBlock does.
std::string BlockOfPackage(const std::string& path, std::string* entryName) {
  int error = 0;
  ZipArchivePtr archive(ZipOpen(path.c_str(), 0, &error));
  if (archive == nullptr) throw ToolError(path + " is not a readable zip (libzip error " +
                                          std::to_string(error) + ")");
  ErrorRecord err{};
  CheckPackageIntegrity(archive.get(), &err);
  if (Failed(&err)) {
    throw ToolError(path + " holds two entries of the same name (entries " +
                    std::to_string(err.preserve) + " and " + std::to_string(err.extra) +
                    "); the library refuses such a package");
  }
  const int entries = ZipEntryCount(archive.get());
  for (int i = 0; i < entries; ++i) {
    const char* name = ZipEntryName(archive.get(), static_cast<uint64_t>(i), 0);
    if (name == nullptr || !IsSigningBlockName(name)) continue;
    zip_stat_t st;
    ZipStatInit(&st);
    ZipEntryPtr entry(ZipOpenEntry(archive.get(), name, 0));
    if (entry == nullptr || ZipStat(archive.get(), name, 0, &st) != 0) {
      throw ToolError("cannot read " + std::string(name) + " of " + path);
    }
    std::string block(st.size, '\0');
    if (ZipRead(entry.get(), block.data(), st.size) != static_cast<int64_t>(st.size)) {
      throw ToolError("cannot read " + std::string(name) + " of " + path);
    }
    *entryName = name;
    return block;
  }
  throw ToolError(path + " holds no signature block (*.RSA): is the package signed with an "
                         "RSA key?");
}

// KeyLengthOf: the length of the first certificate's key, or -1.
int KeyLengthOf(ByteBuffer* certificate) {
  CertificateObject* object = _t_o_X_D_s_(certificate);
  if (object == nullptr) return -1;
  ByteBuffer* key = object->getPublicKey(object);
  const int length = key != nullptr ? key->length : -1;
  g_freeByte(key);
  _t_o_X_E_s_(&object);
  return length;
}

}  // namespace

void CheckSigningKey(const SigningKey& key) {
  if (key.bytes.size() >= VO_PUBLIC_KEY_CAPACITY) {
    throw ToolError("the public key of " + key.origin + " takes " +
                    std::to_string(key.bytes.size()) + " bytes; the library's key cache holds " +
                    "fewer than " + std::to_string(VO_PUBLIC_KEY_CAPACITY) +
                    " (RSA 2048 fits, 3072 and 4096 do not)");
  }
  if (key.bytes.size() < 64) {
    throw ToolError("the public key of " + key.origin + " takes " +
                    std::to_string(key.bytes.size()) +
                    " bytes; under 64 bytes the item key is all zero, which protects nothing");
  }
}

SigningKey LoadSigningKey(const std::string& path) {
  const std::string bytes = ReadAll(path);
  SigningKey key;
  std::string der;
  bool block = false;
  if (bytes.compare(0, 4, "PK\x03\x04") == 0) {
    std::string entry;
    der = BlockOfPackage(path, &entry);
    block = true;
    key.origin = entry + " of " + path;
  } else if (bytes.find("-----BEGIN ") != std::string::npos) {
    std::string label;
    der = PemBody(bytes, &label);
    if (label == "PKCS7") {
      block = true;
    } else if (label != "CERTIFICATE" && label != "X509 CERTIFICATE") {
      throw ToolError(path + ": a PEM block " + label + " is neither a CERTIFICATE nor a PKCS7");
    }
    key.origin = path;
  } else {
    der = bytes;
    block = IsSignedData(der);
    key.origin = path;
  }

  ByteBufferPtr input = BufferOf(der);
  ByteBufferPtr certificate;
  if (block) {
    certificate.reset(_RSpa_a__(input.get()));
    if (certificate == nullptr || certificate->length == 0) {
      throw ToolError(key.origin + ": the signature block holds no certificate");
    }
  } else {
    certificate = std::move(input);
  }
  ByteBufferPtr out = NewByteBuffer(VO_PUBLIC_KEY_LOAD_BUFFER);
  ErrorRecord err{};
  if (!AppendCertificateKey(certificate.get(), out.get(), &err)) {
    const int length = KeyLengthOf(certificate.get());
    if (length >= VO_PUBLIC_KEY_CAPACITY) {
      key.bytes.assign(static_cast<size_t>(length), '\0');
      CheckSigningKey(key);
    }
    throw ToolError(key.origin + ": no public key could be read from the certificate");
  }
  key.bytes = Of(out.get());
  CheckSigningKey(key);
  return key;
}

std::string KeyCheckDigest(const std::string& keyBytes) {
  ByteBufferPtr key = BufferOf(keyBytes);
  ByteBufferPtr digest = NewByteBuffer();
  if (!AppendKeyCheckDigest(key.get(), digest.get())) throw ToolError("cannot digest the key");
  return Of(digest.get());
}

}  // namespace vraxeg::tool
