// Feeds arbitrary bytes to the CertificateObject parse (and to the
// PublicKeyInfoObject parse, as the Java-side key path does). Invariants:
// every byte string a member holds is a copy of a piece of the input; a
// to-be-signed part exists only when the outer header reads; getPublicKey
// is a separate copy of the key member; a second parse of the same bytes
// into the same object gives the same members (and frees the replaced ones).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

using Piece = std::string;

const uint8_t* g_input;
size_t g_size;

Piece Take(const ByteBuffer* bb) {
  if (bb == nullptr) return "<null>";
  Check(bb->length >= 0 && bb->length <= bb->capacity, "buffer invariant");
  const std::string bytes(reinterpret_cast<const char*>(bb->data), static_cast<size_t>(bb->length));
  const std::string input(reinterpret_cast<const char*>(g_input), g_size);
  Check(input.find(bytes) != std::string::npos, "member bytes come from the input");
  return bytes;
}

void Collect(const NameObject* name, std::vector<Piece>* out) {
  if (name == nullptr) return out->push_back("<no name>");
  for (const ByteBuffer* s : {name->first, name->second, name->third}) out->push_back(Take(s));
}

std::vector<Piece> Members(CertificateObject* c) {
  std::vector<Piece> out;
  out.push_back(Take(c->signature));
  out.push_back(c->signatureAlgorithm ? Take(c->signatureAlgorithm->value) : "<no alg>");
  const TbsCertificateObject* t = c->tbsCertificate;
  if (t == nullptr) return out;
  out.push_back(std::to_string(t->serialNumber));
  out.push_back(t->version ? std::to_string(t->version->value) : "<no version>");
  out.push_back(t->signature ? Take(t->signature->value) : "<no alg>");
  Collect(t->issuer, &out);
  Collect(t->subject, &out);
  if (t->validity != nullptr) {
    out.push_back(Take(t->validity->notBefore));
    out.push_back(Take(t->validity->notAfter));
  }
  if (const PublicKeyInfoObject* info = t->subjectPublicKeyInfo) {
    out.push_back(info->algorithm ? Take(info->algorithm->value) : "<no alg>");
    out.push_back(Take(info->publicKey));
  }
  ByteBuffer* key = c->getPublicKey(c);
  const PublicKeyInfoObject* info = c->getPublicKeyInfo(c);
  Check(info == t->subjectPublicKeyInfo, "getPublicKeyInfo is the member");
  Check((key == nullptr) == (info == nullptr || info->publicKey == nullptr),
        "key exactly with a key member");
  if (key != nullptr) {
    Check(key != info->publicKey && Take(key) == Take(info->publicKey), "getPublicKey copies");
  }
  g_freeByte(key);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  g_input = data;
  g_size = size;
  ByteBuffer* der = g_newByteSize(static_cast<int>(size));
  der->append(der, data, static_cast<int>(size));

  CertificateObject* c = _t_o_X_D_s_(der);
  Check(c != nullptr, "constructor");
  DerHeader h{};
  _D_E_VIdy_2i_nFo_(der, &h);
  Check(c->tbsCertificate == nullptr || h.totalLength != 0,
        "members only from a readable outer header");
  const std::vector<Piece> once = Members(c);
  c->parse(c, der);
  Check(Members(c) == once, "second parse gives the same members");
  _t_o_X_E_s_(&c);
  Check(c == nullptr, "destructor clears the pointer");

  PublicKeyInfoObject* info = _t_o_X_H_s_(der);
  if (info != nullptr) {
    Take(info->publicKey);
    if (info->algorithm != nullptr) Take(info->algorithm->value);
  }
  _t_o_X_I_s_(&info);
  NameObject* name = _t_o_X_O_s_(der);
  std::vector<Piece> strings;
  Collect(name, &strings);
  _t_o_X_P_s_(&name);

  Check(der->length == static_cast<int>(size), "input untouched");
  g_freeByte(der);
  return 0;
}
