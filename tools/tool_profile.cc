/*
 * Creates a profile header and its receiver key from random values, works out the name and
 * fingerprint of a header or a built binary, and explains why an image failed to read. A new
 * profile flows from random values through the header template, and the finished text goes back
 * through the header reader before it is written, so the writer and the small lexer must change
 * together. The reader reduces header text to tokens, then to integer lists, then to a
 * fingerprint. Binaries are instead searched for an embedded note. The image checks at the end use
 * the offsets and mask compiled into this build, so their answer concerns this build's profile
 * alone.
 */
#include "tool_profile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/byte_reader.h"
#include "core/error_record.h"
#include "core/owned.h"
#include "core/secret.h"
#include "store/package_access.h"
#include "store/profile_identity.h"
#include "store/store_load.h"
#include "tool_config.h"
#include "tool_receiver_key.h"
#include "tool_text.h"
#include "vraxeg/codes.h"
#include "vraxeg/store.h"

#ifndef VRAXEG_VERSION
#error "the tool is built with its version (VRAXEG_VERSION)"
#endif

namespace vraxeg::tool {
namespace {

// What the tool reports is what its store layer carries.
std::string BuildFingerprint() { return std::string(profile::CarriedFingerprint()); }

// Carries only the name, the fingerprint and the development mark, so the line can be printed or
// put in a version text without showing a profile value.
std::string IdentityLine(const ProfileIdentity& id) {
  return "profile " + id.name + ", fingerprint " + id.fingerprint +
         (id.development ? " (the development profile: its values are public)" : "");
}

ProfileIdentity BuildIdentity() {
  return {std::string(profile::CarriedName()), BuildFingerprint(), profile::IsDevelopmentBuild()};
}

// ---- The system's random source.

void RandomBytes(uint8_t* out, size_t count) {
  // getrandom may deliver fewer bytes than asked, so the loop goes on from done until the buffer
  // is full. A call interrupted by a signal is repeated, not reported.
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(out + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO. It has to end the loop too, since
    // done would never advance.
    if (n <= 0) {
      throw ToolError(std::string("the system's random source fails: ") +
                      std::strerror(n < 0 ? errno : EIO));
    }
    done += static_cast<size_t>(n);
  }
}

// RandomIn: uniform in [low, high], by rejection: no value is likelier.
int64_t RandomIn(int64_t low, int64_t high) {
  // The span counts both ends: 3 to 31 gives 29. low must not exceed high, and the range must stay
  // short of all 64-bit values, or the span would wrap to 0 and the remainder below would divide
  // by it.
  const uint64_t span = static_cast<uint64_t>(high - low) + 1;
  // limit is a multiple of span, so each remainder has equally many r below it. For span 256,
  // UINT64_MAX % 256 is 255 and limit is 2^64 - 256; the top 256 values are drawn again. A bare
  // remainder would favour the low results whenever span does not divide 2^64.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  uint64_t r = 0;
  do {
    RandomBytes(reinterpret_cast<uint8_t*>(&r), sizeof(r));
  } while (r >= limit);
  return low + static_cast<int64_t>(r % span);
}

// The size is a template argument, so the array type and the number of random bytes cannot drift
// apart.
template <size_t N>
std::array<uint8_t, N> RandomArray() {
  std::array<uint8_t, N> out{};
  RandomBytes(out.data(), N);
  return out;
}

// Euclid's algorithm, ending when the remainder is 0. Gcd(27, 100) goes through (100, 27), (27,
// 19), (19, 8), (8, 3), (3, 2), (2, 1) and (1, 0) to 1, so 27 can be a foldA when foldM is 100,
// while 25 cannot.
int64_t Gcd(int64_t a, int64_t b) { return b == 0 ? a : Gcd(b, a % b); }

// ---- A new profile. Each value keeps the rules of store/store_profile.h
// by construction; the choices beyond them are said where they are made.

struct NewProfile {
  // The sizes here must match the array sizes spelled out in kHeaderTemplate, since HexList writes
  // as many values as the array holds.
  std::array<uint32_t, 16> offsets{};
  std::array<uint8_t, 32> mask{}, fixedBytes{};
  std::array<uint8_t, 256> itemTable{};
  std::array<uint8_t, 4> fixedKey{};
  std::array<uint8_t, 5> checkKey{};
  std::array<uint8_t, 8> divisors{};
  std::array<uint8_t, 7> pattern{};
  int64_t foldA = 0, foldB = 0, foldC = 0, foldM = 0, rotateR = 0, modulus = 0;
  std::string receiverKey;

  NewProfile() = default;
  // Copying is barred so that no second set of these values arises by accident; functions take the
  // object by reference.
  NewProfile(const NewProfile&) = delete;
  NewProfile& operator=(const NewProfile&) = delete;
  ~NewProfile() {
    // offsets has 4-byte elements, so its length is given in bytes with sizeof: 64, where size()
    // would give 16. The other arrays hold bytes, for which both numbers agree.
    SecureWipe(offsets.data(), sizeof(offsets));
    SecureWipe(mask.data(), mask.size());
    SecureWipe(fixedBytes.data(), fixedBytes.size());
    SecureWipe(itemTable.data(), itemTable.size());
    SecureWipe(fixedKey.data(), fixedKey.size());
    SecureWipe(checkKey.data(), checkKey.size());
    SecureWipe(divisors.data(), divisors.size());
    SecureWipe(pattern.data(), pattern.size());
  }
};

// Fills everything except receiverKey, which NewProfileCommand sets once the key file exists.
void MakeProfileValues(NewProfile& p) {
  // Sixteen spans of 64 bytes apart from one another fill the chunk: the
  // only choice is their order.
  for (size_t i = 0; i < 16; ++i) p.offsets[i] = static_cast<uint32_t>(64 * i);
  // A Fisher-Yates shuffle: position i swaps with any position from 0 to i, itself included, which
  // makes all orders equally likely. Leaving i out of the draw would rule out every order in which
  // a span keeps its place.
  for (size_t i = 15; i > 0; --i) {
    std::swap(p.offsets[i], p.offsets[static_cast<size_t>(RandomIn(0, static_cast<int64_t>(i)))]);
  }
  p.mask = RandomArray<32>();
  p.fixedBytes = RandomArray<32>();
  // Record keys of bytes 0x80 and above hold no 0 and no '='; led by a
  // UTF-8 continuation byte, they are no text, so no configured name (a
  // JSON string) can take them.
  auto recordKey = [](auto& key) {
    // The first byte is drawn from the narrower range because 0x80 to 0xBF are exactly the UTF-8
    // continuation bytes. A first byte of 0xC0 or more could begin a valid character.
    key[0] = static_cast<uint8_t>(RandomIn(0x80, 0xBF));
    for (size_t i = 1; i < key.size(); ++i) key[i] = static_cast<uint8_t>(RandomIn(0x80, 0xFF));
  };
  recordKey(p.fixedKey);
  recordKey(p.checkKey);
  // The table is ANDed with the key material: bits set three times in four
  // keep more of the certificate's key in the item key.
  std::array<uint8_t, 256> a = RandomArray<256>(), b = RandomArray<256>();
  // A bit of a | b is 0 only when both random bits are 0, one time in four, which gives the three
  // in four named above.
  for (size_t i = 0; i < 256; ++i) p.itemTable[i] = static_cast<uint8_t>(a[i] | b[i]);
  SecureWipe(a.data(), a.size());
  SecureWipe(b.data(), b.size());
  // Fold folds a byte into 2M - 1 values around C; a large M keeps most of
  // them, and A prime to M keeps distinct inputs distinct modulo M.
  p.foldM = RandomIn(97, 251);
  // foldM must be drawn first, since it bounds both foldA and foldB. The loop ends for every foldM
  // in the range, because foldM - 1 is prime to foldM.
  do {
    p.foldA = RandomIn(3, p.foldM - 1);
  } while (Gcd(p.foldA, p.foldM) != 1);
  p.foldB = RandomIn(0, p.foldM - 1);
  p.foldC = RandomIn(0, 255);
  // The upper end of 24 keeps the header's rule R + 7 < 32: 24 + 7 is 31.
  p.rotateR = RandomIn(1, 24);
  // A block value of the body key is at most about 2040: small divisors keep
  // the quotient's low byte spread; eight distinct ones.
  for (size_t i = 0; i < p.divisors.size(); ++i) {
    // Draws again until the value differs from those already placed. There are 29 candidates from
    // 3 to 31 for eight places, so an unused one is always left. The range also leaves out 0,
    // which a divisor must not be.
    bool fresh = false;
    while (!fresh) {
      p.divisors[i] = static_cast<uint8_t>(RandomIn(3, 31));
      fresh = true;
      for (size_t j = 0; j < i; ++j) fresh = fresh && p.divisors[j] != p.divisors[i];
    }
  }
  p.pattern = RandomArray<7>();
  // Above 256, so that n rem Q reaches every value of its low byte.
  p.modulus = RandomIn(1000, int64_t{1} << 24);
}

// Writes rows of 16 values, each row indented and closed by a line feed, so 32 bytes give two rows
// and 5 bytes give one. The last value keeps its comma, which C++ and ReadValue both accept before
// a closing brace.
template <typename Array>
std::string HexList(const Array& values, const char* indent) {
  std::string out;
  // An entry such as "0xAB," takes five characters and the terminating zero, so eight bytes
  // suffice for the byte values passed here.
  char text[8];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) out += indent;
    std::snprintf(text, sizeof(text), "0x%02X,", static_cast<unsigned>(values[i]));
    out += text;
    out += (i % 16 == 15 || i + 1 == values.size()) ? "\n" : " ";
  }
  return out;
}

// The header profile new writes; @NAME@ and the like stand for values.
constexpr char kHeaderTemplate[] =
    R"(// PRODUCT PROFILE "@NAME@", made by vraxeg-tool profile new from the
// system's random source. SECRET: whoever holds these values reads every
// image packed under them. Keep this file out of version control, beside
// the release keys, and build the library and the tool that packs its
// images with it: -DVRAXEG_PROFILE=<this file> -DVRAXEG_RELEASE=ON.
// `vraxeg-tool profile show` names a header, a library or a tool.
//
// The private half of kSafeExtendReceiverKey, the key of the party that
// opens SafeExtend envelopes, was written (mode 600) to
// @KEYFILE@
#ifndef @GUARD@
#define @GUARD@

#include <cstdint>

namespace vraxeg::profile {

inline constexpr char kProfileName[] = "@NAME@";
inline constexpr bool kIsDevelopmentProfile = false;

// Starts of the 16 payload spans of 64 bytes inside a 1024-byte chunk.
inline constexpr uint32_t kOffsetTable[16] = {
    @OFFSETS@,
};

// One mask byte per position of a half span.
inline constexpr uint8_t kMaskBytes[32] = {
@MASK@};

// The fixed record every load stores: its key (no 0, no '=') and the 32
// bytes that open each of its eight rows.
inline constexpr uint8_t kFixedRecordKey[4] = {
@FIXEDKEY@};
inline constexpr uint8_t kFixedRecordBytes[32] = {
@FIXEDBYTES@};

// The key of the application-signature check record (no 0, no '=').
inline constexpr uint8_t kCheckRecordKey[5] = {
@CHECKKEY@};

// The item-key scramble: the table T, the Fold integers A, B, C and M
// (M > 0) and the rotation base R (R + 7 < 32).
inline constexpr uint8_t kItemKeyTable[256] = {
@TABLE@};
inline constexpr int kFoldA = @FOLDA@;
inline constexpr int kFoldB = @FOLDB@;
inline constexpr int kFoldC = @FOLDC@;
inline constexpr int kFoldM = @FOLDM@;
inline constexpr int kRotateR = @ROTATER@;

// The eight non-zero divisors of the security body's key rows.
inline constexpr uint8_t kRowDivisors[8] = {
@DIVISORS@};

// The public key of the party that opens SafeExtend envelopes: 256 hex
// digits of a 1024-bit modulus, a line feed, the exponent as 6 hex digits.
inline constexpr char kSafeExtendReceiverKey[] =
@RECEIVERKEY@;

// The mixed signature's pattern, and its modulus Q (Q > 1).
inline constexpr uint8_t kSignMixedPattern[7] = {
@PATTERN@};
inline constexpr int64_t kSignMixedModulus = @MODULUS@;

}  // namespace vraxeg::profile

#endif  // @GUARD@
)";

// Fill puts value in place of field, then wipes value: the text is
// reserved to its final size first, so no copy of a secret is left behind
// in a buffer it outgrew.
void Fill(std::string& text, std::string_view field, std::string value) {
  // A marker may occur several times: @GUARD@ stands in three places. The search resumes behind
  // the inserted value, so a value that held its own marker could not make the loop run forever.
  for (size_t at = text.find(field); at != std::string::npos;
       at = text.find(field, at + value.size())) {
    text.replace(at, field.size(), value);
  }
  // value is this function's own copy, so wiping it leaves the caller's string, such as the
  // profile name, as it was.
  SecureWipe(value.data(), value.size());
}

// Turns the values into the text of a header by filling kHeaderTemplate marker by marker. A marker
// added to the template needs a Fill here, and a constant the fingerprint covers must also be one
// ReadProfileHeader can read.
std::string HeaderText(const std::string& name, const std::string& keyFile, const NewProfile& p) {
  std::string guard = "VRAXEG_PROFILE_";
  for (char c : name) {
    // The character functions need a value in the range of unsigned char. Characters that cannot
    // stand in a macro name become an underscore, so "my-app.2" gives VRAXEG_PROFILE_MY_APP_2_H_.
    const auto u = static_cast<unsigned char>(c);
    guard += std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
  }
  guard += "_H_";
  std::string offsets;
  // The largest entry is ", 960", five characters, so sixteen of them fit without the string
  // growing.
  offsets.reserve(16 * 5);
  for (size_t i = 0; i < p.offsets.size(); ++i) {
    offsets += (i == 0 ? "" : ", ") + std::to_string(p.offsets[i]);
  }
  // The key text in lines of 64 digits, as the development profile has it.
  const std::string& key = p.receiverKey;
  // The receiver key is modulus digits, a line feed and the exponent digits. The feed therefore
  // bounds the modulus, and 256 digits make four quoted lines.
  const size_t feed = key.find('\n');
  std::string keyLines;
  for (size_t i = 0; i < feed; i += 64) keyLines += "    \"" + key.substr(i, 64) + "\"\n";
  // Writes a backslash and an n, not a real line feed, which could not stand inside the literal.
  // The compiler, like ReadValue, joins the adjacent literals into one string again.
  keyLines += "    \"\\n" + key.substr(feed + 1) + "\"";

  std::string t;
  // The reservation has to come before the assignment and the fills, because growing later would
  // move the text and leave its old buffer unwiped. If the template gains large fields, the extra
  // 2048 bytes must grow too.
  t.reserve(2 * sizeof(kHeaderTemplate) + 2048);
  t = kHeaderTemplate;
  Fill(t, "@NAME@", name);
  Fill(t, "@KEYFILE@", Shown(keyFile));
  Fill(t, "@GUARD@", guard);
  Fill(t, "@OFFSETS@", offsets);
  Fill(t, "@MASK@", HexList(p.mask, "    "));
  Fill(t, "@FIXEDKEY@", HexList(p.fixedKey, "    "));
  Fill(t, "@FIXEDBYTES@", HexList(p.fixedBytes, "    "));
  Fill(t, "@CHECKKEY@", HexList(p.checkKey, "    "));
  Fill(t, "@TABLE@", HexList(p.itemTable, "    "));
  Fill(t, "@FOLDA@", std::to_string(p.foldA));
  Fill(t, "@FOLDB@", std::to_string(p.foldB));
  Fill(t, "@FOLDC@", std::to_string(p.foldC));
  Fill(t, "@FOLDM@", std::to_string(p.foldM));
  Fill(t, "@ROTATER@", std::to_string(p.rotateR));
  Fill(t, "@DIVISORS@", HexList(p.divisors, "    "));
  Fill(t, "@RECEIVERKEY@", keyLines);
  Fill(t, "@PATTERN@", HexList(p.pattern, "    "));
  Fill(t, "@MODULUS@", std::to_string(p.modulus));
  return t;
}

// A secret text wiped when it goes.
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) SecureWipe(text.data(), text.size());
  }
};

// Any failure of access counts as absent, for example a directory that may not be searched.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// KeyFileBeside: <dir>/<stem>.receiver-key.pem beside <dir>/<stem>.h.
std::string KeyFileBeside(const std::string& header) {
  // A dot counts as the start of an extension only behind the last slash. "out/acme.h" gives
  // "out/acme.receiver-key.pem", while "conf.d/acme" keeps its whole path and gives
  // "conf.d/acme.receiver-key.pem".
  const size_t slash = header.rfind('/');
  const size_t dot = header.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? header.substr(0, dot) : header) + ".receiver-key.pem";
}

// Drops the directory and the last extension only: "out/acme.v2.h" gives "acme.v2". A file name
// whose only dot leads it, such as ".h", stays whole, since cutting there would leave an empty
// name.
std::string StemOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
}

struct NewOptions {
  std::string out, name;
};

// Checks everything that needs no secret first, then writes the key file, then the header. On
// success both files exist; when a step after the key file fails, the key file is removed again.
int NewProfileCommand(const NewOptions& o) {
  const std::string name = o.name.empty() ? StemOf(o.out) : o.name;
  // The name goes unescaped into a string literal and a comment of the header, so the check has to
  // come before HeaderText runs.
  if (!profile::IsPlainName(name)) {
    throw ToolError("the profile name \"" + Shown(name) +
                    "\" is not 1 to 64 of A-Z a-z 0-9 . _ - (give one with --name)");
  }
  if (name == "development") throw ToolError("\"development\" names the public profile");
  const std::string keyFile = KeyFileBeside(o.out);
  // Both paths are tested before any value is drawn, so an existing key file stops the command
  // before a header or a key is made.
  for (const std::string& path : {o.out, keyFile}) {
    if (Exists(path))
      throw ToolError(path + " exists; the tool never replaces a profile or its key");
  }
  NewProfile values;
  MakeProfileValues(values);
  // This call stays outside the try block: if it fails, for instance because a file already stands
  // there, the handler below must not delete a file this run did not make.
  values.receiverKey = NewReceiverKeyFile(keyFile);
  // A key without its profile opens nothing: it goes when the header fails.
  WipedText header;
  ProfileIdentity id;
  try {
    header.text = HeaderText(name, keyFile, values);
    // The text is read back before it is written. A header this tool could not parse later never
    // reaches the disk, and the identity printed below comes from the text itself, not from the
    // values it was made of.
    id = ReadProfileHeader(header.text, o.out);
    WriteNewPrivateFile(o.out, header.text, "a profile");
  } catch (...) {
    ::unlink(keyFile.c_str());
    // Rethrows the original exception, so the user sees why the header failed.
    throw;
  }
  std::printf("wrote %s (mode 600): %s\n", o.out.c_str(), IdentityLine(id).c_str());
  std::printf("wrote %s (mode 600): the private key of its SafeExtend receiver\n", keyFile.c_str());
  std::printf("build with -DVRAXEG_PROFILE=%s -DVRAXEG_RELEASE=ON; keep both files secret\n",
              o.out.c_str());
  return 0;
}

constexpr char kElfMagic[] = {0x7f, 'E', 'L', 'F'};

// A built library or tool carries its note in its first pages, ahead of
// code and data; a profile header is far smaller.
constexpr size_t kHeadBytes = size_t{1} << 20;

// Reads at most limit bytes, and a shorter file gives a shorter string. The caller tells a longer
// file from one that just fits by asking for one byte more than it allows.
std::string ReadHead(const std::string& path, size_t limit) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  // errno is read right after the failed open, before another call can change it.
  if (file == nullptr) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  std::string bytes(limit, '\0');
  const size_t got = std::fread(bytes.data(), 1, limit, file.get());
  if (std::ferror(file.get())) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  bytes.resize(got);
  return bytes;
}

struct ShowOptions {
  std::string file;
};

int ShowProfileCommand(const ShowOptions& o) {
  ProfileIdentity id;
  std::string what;
  if (o.file.empty()) {
    id = BuildIdentity();
    what = "this tool";
  } else {
    // The head may be a header full of secret values, so it is held in a WipedText, which is wiped
    // even when one of the readers throws.
    WipedText head;
    head.text = ReadHead(o.file, kHeadBytes + 1);
    // The ELF test comes before the size test, because a binary may well be larger than the head
    // and only its note is needed. A cut-off header, in contrast, could lose constants, so it is
    // refused. A file shorter than four bytes simply does not match.
    if (std::string_view(head.text).substr(0, 4) == std::string_view(kElfMagic, 4)) {
      id = ReadProfileNote(head.text, o.file);
    } else if (head.text.size() > kHeadBytes) {
      throw ToolError(o.file + " is too large for a profile header");
    } else {
      id = ReadProfileHeader(head.text, o.file);
    }
    what = o.file;
  }
  std::printf("%s: %s\n", what.c_str(), IdentityLine(id).c_str());
  std::printf("name: %s\nfingerprint: %s\ndevelopment: %s\n", id.name.c_str(),
              id.fingerprint.c_str(), id.development ? "yes" : "no");
  return 0;
}

// ---- Reading a profile header: a small lexer over C++ text that keeps
// identifiers, numbers, string literals and punctuation, and drops
// comments and preprocessor lines.

// A header's values are secret: a token is wiped when it goes.
struct Token {
  enum Kind { kIdent, kNumber, kString, kPunct } kind;
  std::string text;  // a string literal: its bytes, escapes resolved

  Token(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  // Declaring a destructor suppresses the implicit move operations, so all four are spelled out.
  // Without the moves, a growing token vector would copy each text instead of handing it over.
  Token(const Token&) = default;
  Token(Token&&) = default;
  Token& operator=(const Token&) = default;
  Token& operator=(Token&&) = default;
  ~Token() { SecureWipe(text.data(), text.size()); }
};

// Takes uint8_t because isalpha is undefined for negative values, which a plain char of 0x80 or
// above can have.
bool IsIdentStart(uint8_t c) { return std::isalpha(c) || c == '_'; }
bool IsIdentChar(uint8_t c) { return std::isalnum(c) || c == '_'; }

// Looks at the byte that lies at positions ahead without consuming it. At the end of the text it
// returns false and leaves *c as it was, so callers must test the result before using the byte.
bool Peek(const ByteReader& r, uint8_t* c, size_t at = 0) {
  if (r.remaining() <= at) return false;
  *c = static_cast<uint8_t>(r.rest()[at]);
  return true;
}

// Returns -1 for anything but a hex digit. ParseInteger uses it for every base and then rejects
// digits that are too large for the base.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reader must stand on the opening quote, and it is left just behind the closing one. Prefixed
// and raw literals have no handling of their own.
std::string ReadStringLiteral(ByteReader& r, const std::string& origin) {
  std::string out;
  uint8_t c = 0;
  r.ReadU8(&c);  // the opening quote
  while (true) {
    // A bare line feed ends the search at once, so a forgotten quote is reported instead of
    // swallowing the following lines.
    if (!r.ReadU8(&c) || c == '\n') throw ToolError(origin + ": a string literal does not end");
    if (c == '"') return out;
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    if (!r.ReadU8(&c)) throw ToolError(origin + ": a string literal does not end");
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // An octal escape has at most three digits, the one already read and up to two more. For
        // \101 the value goes 1, 8, 65, which is 'A'. Peek comes before ReadU8, so the first byte
        // that is not a digit stays for the next round.
        int value = c - '0';
        for (int i = 0; i < 2 && Peek(r, &c) && c >= '0' && c <= '7'; ++i) {
          r.ReadU8(&c);
          value = value * 8 + (c - '0');
        }
        out += static_cast<char>(value);
        break;
      }
      case 'x': {
        int value = 0, digits = 0;
        // As in C++, a hex escape runs on for as long as hex digits follow. Masking in every round
        // keeps the value to its low byte, and value cannot overflow however many digits there
        // are.
        while (Peek(r, &c) && HexValue(c) >= 0) {
          r.ReadU8(&c);
          value = (value * 16 + HexValue(c)) & 0xFF;
          ++digits;
        }
        if (digits == 0) throw ToolError(origin + ": \\x without hex digits in a string literal");
        out += static_cast<char>(value);
        break;
      }
      case '\\':
      case '"':
      case '\'':
      case '?':
        out += static_cast<char>(c);
        break;
      default:
        throw ToolError(origin + ": an escape \\" + Shown(std::string(1, static_cast<char>(c))) +
                        " the tool does not read");
    }
  }
}

// Splits the text into tokens without judging the grammar; ReadValue and Cursor refuse what does
// not fit. It throws only for a string, an escape or a block comment it cannot finish.
std::vector<Token> Tokens(std::string_view text, const std::string& origin) {
  std::vector<Token> tokens;
  ByteReader r(text);
  // True until something other than white space appears on a line, so an indented # still starts a
  // preprocessor line. A # further along is plain punctuation.
  bool lineStart = true;
  uint8_t c = 0, next = 0;
  while (Peek(r, &c)) {
    if (c == '\n') {
      r.Skip(1);
      lineStart = true;
      continue;
    }
    if (std::isspace(c)) {
      r.Skip(1);
      continue;
    }
    // The whole directive is dropped, including a value it defines, and conditions are not
    // evaluated: text in both branches of an #if is read.
    if (c == '#' && lineStart) {  // a preprocessor line, continued by a backslash
      uint8_t previous = 0;
      while (r.ReadU8(&c) && !(c == '\n' && previous != '\\')) previous = c;
      continue;
    }
    lineStart = false;
    if (c == '/' && Peek(r, &next, 1) && next == '/') {
      while (r.ReadU8(&c) && c != '\n') {
      }
      // The line feed has been consumed together with the comment, so the start of a line must be
      // noted here.
      lineStart = true;
      continue;
    }
    if (c == '/' && Peek(r, &next, 1) && next == '*') {
      r.Skip(2);
      while (true) {
        if (!r.ReadU8(&c)) throw ToolError(origin + ": a comment does not end");
        if (c == '*' && Peek(r, &next) && next == '/') {
          r.Skip(1);
          break;
        }
      }
      continue;
    }
    if (c == '"') {
      tokens.push_back({Token::kString, ReadStringLiteral(r, origin)});
      continue;
    }
    if (IsIdentStart(c) || std::isdigit(c)) {
      // The first character decides the kind, and letters may follow in both, so 0xFF and 10u each
      // stay one number token. The quote mark belongs to a word only as a digit separator, as in
      // 1'000.
      const Token::Kind kind = std::isdigit(c) ? Token::kNumber : Token::kIdent;
      std::string word;
      while (Peek(r, &c) && (IsIdentChar(c) || (kind == Token::kNumber && c == '\''))) {
        r.ReadU8(&c);
        word += static_cast<char>(c);
      }
      tokens.push_back({kind, word});
      continue;
    }
    // Everything else becomes a token of a single character: "::" gives two, and 1.5 gives a
    // number, a dot and a number, which ReadValue then refuses.
    r.ReadU8(&c);
    tokens.push_back({Token::kPunct, std::string(1, static_cast<char>(c))});
  }
  return tokens;
}

// ParseInteger reads an integer literal (decimal, 0x hex, 0b binary, 0
// octal, ' separators, u/l suffixes) that fits int64 with its sign.
bool ParseInteger(const std::string& literal, bool negative, int64_t* out) {
  // Returns false, leaving *out alone, for a bad digit, a missing digit or a value that does not
  // fit. For "0x1'Fu" the separator and the suffix go first, then base 16 reads 1 and F as 31.
  std::string digits;
  for (char c : literal) {
    if (c != '\'') digits += c;
  }
  while (!digits.empty() && std::strchr("uUlL", digits.back()) != nullptr) digits.pop_back();
  int base = 10;
  size_t at = 0;
  // More than two characters are required, so a bare "0x" falls through to the octal branch and
  // fails on the x. A single "0" stays decimal and gives 0.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    at = 2;
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2;
    at = 2;
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    at = 1;
  }
  if (at >= digits.size()) return false;
  uint64_t magnitude = 0;
  for (; at < digits.size(); ++at) {
    const int d = HexValue(static_cast<uint8_t>(digits[at]));
    if (d < 0 || d >= base) return false;
    // Tests before multiplying, since unsigned arithmetic would wrap without notice: the step is
    // allowed only if magnitude * base + d still fits 64 bits.
    if (magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      return false;
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (!negative && magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  // The negative side reaches one further, to 2^63. The subtraction from 0 is done unsigned,
  // because negating that value as an int64_t would overflow.
  if (negative && magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A reading position in a token list. It holds references only, so the tokens and the where text
// must outlive it; where opens each error message.
struct Cursor {
  const std::vector<Token>& tokens;
  size_t at;
  const std::string& where;

  // Returns nullptr at the end without moving, so callers have to test the pointer or know from Is
  // that a token is there.
  const Token* Next() { return at < tokens.size() ? &tokens[at++] : nullptr; }
  bool Is(const char* punct) const {
    return at < tokens.size() && tokens[at].kind == Token::kPunct && tokens[at].text == punct;
  }
  void Expect(const char* punct) {
    if (!Is(punct)) throw ToolError(where + ": '" + punct + "' expected");
    ++at;
  }
  int64_t Integer() {
    bool negative = false;
    // The lexer gives the sign as a token of its own, so it is taken here and handed to
    // ParseInteger, which needs it for the range check. Expressions and named constants are
    // refused.
    if (Is("-") || Is("+")) negative = Next()->text == "-";
    const Token* t = Next();
    int64_t value = 0;
    if (t == nullptr || t->kind != Token::kNumber || !ParseInteger(t->text, negative, &value)) {
      throw ToolError(where + ": only literal integers are read");
    }
    return value;
  }
};

// A value: a braced list of integers, string literals (their bytes), or
// one integer, or true / false.
std::vector<int64_t> ReadValue(Cursor& c) {
  std::vector<int64_t> values;
  if (c.Is("{")) {
    c.Expect("{");
    // The comma is demanded only if no closing brace follows, and the loop tests for the brace
    // again after it, so both {1, 2} and {1, 2,} give two values. An empty list gives none, which
    // ReadProfileHeader rejects.
    while (!c.Is("}")) {
      values.push_back(c.Integer());
      if (!c.Is("}")) c.Expect(",");
    }
    c.Expect("}");
  } else if (c.at < c.tokens.size() && c.tokens[c.at].kind == Token::kString) {
    // Adjacent literals are joined as the compiler joins them. The terminating zero of a C string
    // is not added, and the bytes go through uint8_t so that 0x80 and above do not turn negative.
    while (c.at < c.tokens.size() && c.tokens[c.at].kind == Token::kString) {
      for (char b : c.Next()->text) values.push_back(static_cast<uint8_t>(b));
    }
  } else if (c.at < c.tokens.size() && c.tokens[c.at].kind == Token::kIdent &&
             (c.tokens[c.at].text == "true" || c.tokens[c.at].text == "false")) {
    values.push_back(c.Next()->text == "true" ? 1 : 0);
  } else {
    values.push_back(c.Integer());
  }
  // Catches a value that goes on: for "3 * 4;" the 3 is read and the star is refused, so a
  // computed constant never passes as its first operand.
  if (!c.Is(";")) {
    throw ToolError(c.where + ": only literal values are read (integers, braced lists of them, "
                              "string literals)");
  }
  c.Expect(";");
  return values;
}

// ---- The note a built library or tool carries (store/profile_identity.cc).

constexpr std::string_view kNoteOwner("VRAXeg\0\0", 8);
constexpr uint32_t kNoteType = 1;

// ---- Images of a route, for the diagnosis of a failed read.

constexpr size_t kDiagnosedChunks = kMaxImagePayload / kPayloadPerChunk + 2;

// Gives the leading bytes of the image behind a route, or nothing when it cannot be read. Failure
// here is not an error of its own, because the caller then falls back on the plain explanation of
// the first failure.
std::optional<std::string> ImageOf(Route route, const std::string& path) {
  const size_t limit = kDiagnosedChunks * kImageChunkSize;
  if (route == Route::kImageFile) {
    try {
      std::string bytes = ReadFileBytes(path);
      if (bytes.size() > limit) bytes.resize(limit);
      return bytes;
    } catch (const ToolError&) {
      return std::nullopt;
    }
  }
  // The last branch takes every route not named before it, so a new Route needs its own line here.
  const char* entry = route == Route::kPackageEntry  ? VO_IMAGE_ENTRY_NAME
                      : route == Route::kAssetCopy   ? "assets/qz_11.jpg"
                      : route == Route::kBundleEntry ? "base/" VO_IMAGE_ENTRY_NAME
                                                     : "base/assets/qz_11.jpg";
  int error = 0;
  ZipArchivePtr archive(ZipOpen(path.c_str(), 0, &error));
  if (archive == nullptr) return std::nullopt;
  ZipEntryPtr file(ZipOpenEntry(archive.get(), entry, 0));
  if (file == nullptr) return std::nullopt;
  std::string bytes(limit, '\0');
  size_t got = 0;
  // A read may return less than asked, so it is repeated until the limit or the end of the entry.
  // An error ends the loop as well, and the bytes obtained so far are kept.
  while (got < limit) {
    const int64_t n = ZipRead(file.get(), bytes.data() + got, limit - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// An item as the tool writes it: 6-bit characters 0x80..0xBF, then up to
// two '@', standing for whole 16-byte cipher blocks.
bool IsWrittenItem(std::string_view item) {
  size_t data = 0;
  while (data < item.size() && (static_cast<uint8_t>(item[data]) & 0xC0) == 0x80) ++data;
  const size_t padding = item.size() - data;
  // Behind the 6-bit characters only '@' may follow, so a stray byte in the middle fails here, as
  // does an item without data.
  if (data == 0 || padding > 2 || item.find_first_not_of('@', data) != std::string_view::npos) {
    return false;
  }
  if ((data + padding) % 4 != 0) return false;
  // Four characters carry three bytes, less one per '@'. One 16-byte block is written as 22
  // characters and two '@': 24 / 4 * 3 - 2 is 16.
  const size_t bytes = (data + padding) / 4 * 3 - padding;
  return bytes % 16 == 0;
}

// Every item between separators must pass, so a leading, trailing or doubled separator fails
// through the empty item it makes.
bool IsWrittenSection(std::string_view section) {
  if (section.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t end = section.find(static_cast<char>(kItemSeparator), start);
    if (!IsWrittenItem(section.substr(start, end == std::string_view::npos ? end : end - start))) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

// Registers the commands and, for each, the function to run after parsing. Parsing fills the
// option structs later than this call, so they are shared pointers that the lambdas keep alive;
// locals would be gone by then.
void AddProfileCommands(CLI::App& app, std::vector<ServerCommand>* commands) {
  CLI::App* group = app.add_subcommand(
      "profile", "make a product profile (the store's secret constants and the SafeExtend "
                 "receiver key), or name the profile of a header, a library or this tool");
  group->require_subcommand(1);
  group->footer(
      "A profile is the header of constants the library and the tool are built with "
      "(-DVRAXEG_PROFILE=...): an image packed under one profile loads under no other. The "
      "committed development profile is public: pack refuses it without --development, and "
      "a release build (-DVRAXEG_RELEASE=ON) refuses to configure with it.");

  auto made = std::make_shared<NewOptions>();
  CLI::App* newCommand = group->add_subcommand(
      "new", "write a fresh profile from the system's random source and its SafeExtend "
             "receiver's private key beside it (<name>.receiver-key.pem), both mode 600");
  newCommand->add_option("-o,--out", made->out, "profile header to create (never replaced)")
      ->required();
  newCommand->add_option("--name", made->name,
                         "the profile's name (default: the file name without .h)");
  commands->push_back({newCommand, [made] { return NewProfileCommand(*made); }});

  auto shown = std::make_shared<ShowOptions>();
  CLI::App* showCommand = group->add_subcommand(
      "show", "print the name and fingerprint of a profile header, of a built library or "
              "tool, or (without a file) of this tool");
  showCommand->add_option("file", shown->file, "profile header (.h), or libVRAXeg-*.so");
  showCommand->footer(
      "The fingerprint is the first 16 bytes of a SHA-256 over the profile's values; it "
      "names them without revealing any. Library, tool and header match when their "
      "fingerprints do.");
  commands->push_back({showCommand, [shown] { return ShowProfileCommand(*shown); }});
}

std::string VersionText() {
  return std::string("vraxeg-tool ") + VRAXEG_VERSION + "\n" + IdentityLine(BuildIdentity());
}

// Stays silent for a product profile, refuses a development build unless the flag is given, and
// with the flag lets it go on after a note on stderr, which keeps the note out of standard output.
void GuardPackProfile(bool development) {
  if (!profile::IsDevelopmentBuild()) return;
  if (!development) {
    throw ToolError(
        "refused: this tool is built with the development profile (fingerprint " +
        BuildFingerprint() +
        "), whose values are public, so its images protect nothing. Make a product profile "
        "with `vraxeg-tool profile new -o <name>.h` and build the library and the tool with "
        "-DVRAXEG_PROFILE=<name>.h; for development, pass --development");
  }
  std::fprintf(stderr,
               "note: packing under the development profile (--development): its values are "
               "public; an app does not ship such an image\n");
}

// Finds the wanted constants in the tokens, collects each one's values, and fingerprints them in
// the order of kBuildConstants. The header may therefore list them in any order. Declarations it
// does not look for are passed over.
ProfileIdentity ReadProfileHeader(std::string_view text, const std::string& origin) {
  const std::vector<Token> tokens = Tokens(text, origin);
  std::map<std::string, std::vector<int64_t>, std::less<>> found;
  // Declared after found and so destroyed before it, which wipes the values while the vectors
  // still exist. This also holds when a throw leaves the function.
  struct Wiped {
    std::map<std::string, std::vector<int64_t>, std::less<>>& values;
    ~Wiped() {
      for (auto& [name, v] : values) SecureWipe(v.data(), v.size() * sizeof(int64_t));
    }
  } wiped{found};
  std::map<std::string, size_t, std::less<>> wanted;
  for (const profile::ProfileConstant& c : profile::kBuildConstants)
    wanted[std::string(c.name)] = 0;
  wanted["kProfileName"] = 0;
  wanted["kIsDevelopmentProfile"] = 0;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != Token::kIdent || wanted.count(t.text) == 0) continue;
    const Token& after = tokens[i + 1];
    // A name counts as a definition only if "[" or "=" follows it. A mention elsewhere, such as
    // kFoldM in a static_assert with > behind it, is passed over.
    if (after.kind != Token::kPunct || (after.text != "[" && after.text != "=")) continue;
    const std::string where = origin + ": " + t.text;
    // A second definition is an error instead of a silent choice, because the fingerprint could
    // otherwise describe a value the compiler does not use.
    if (found.count(t.text) != 0) throw ToolError(where + " is defined twice");
    Cursor c{tokens, i + 1, where};
    if (c.Is("[")) {
      c.Expect("[");
      if (!c.Is("]")) c.Integer();
      c.Expect("]");
    }
    c.Expect("=");
    std::vector<int64_t> values = ReadValue(c);
    if (values.empty()) throw ToolError(where + " holds no value");
    found[t.text] = std::move(values);
    // The cursor stands behind the semicolon; one is taken off because the loop adds it again.
    i = c.at - 1;
  }
  std::vector<profile::ProfileConstant> constants;
  for (const profile::ProfileConstant& c : profile::kBuildConstants) {
    auto it = found.find(c.name);
    if (it == found.end()) throw ToolError(origin + ": " + std::string(c.name) + " is missing");
    // The entries point into the vectors of found, so found must not change until the fingerprint
    // is computed.
    constants.push_back({c.name, it->second.data(), it->second.size()});
  }
  for (const char* name : {"kProfileName", "kIsDevelopmentProfile"}) {
    if (found.count(name) == 0) throw ToolError(origin + ": " + name + " is missing");
  }
  ProfileIdentity id;
  // Both names were checked just above, so the subscript finds an existing entry and does not
  // insert an empty one.
  for (int64_t b : found["kProfileName"]) id.name += static_cast<char>(b);
  if (!profile::IsPlainName(id.name)) {
    throw ToolError(origin + ": kProfileName is not 1 to 64 of A-Z a-z 0-9 . _ -");
  }
  const profile::FingerprintText fingerprint =
      profile::FingerprintOf(constants.data(), constants.size());
  id.fingerprint.assign(fingerprint.data(), profile::kFingerprintDigits);
  // Either sign is enough: a copy of the public values stays marked as development even if its
  // flag says false.
  id.development = found["kIsDevelopmentProfile"].front() != 0 ||
                   id.fingerprint == profile::kDevelopmentFingerprint;
  return id;
}

ProfileIdentity ReadProfileNote(std::string_view binary, const std::string& origin) {
  // The owner's padded name follows the three 32-bit words of the note.
  for (size_t at = binary.find(kNoteOwner); at != std::string_view::npos;
       at = binary.find(kNoteOwner, at + 1)) {
    // The owner text can also occur in a binary outside a note, so each match is tested. The three
    // size and type words need 12 bytes before it, and a match off a 4-byte boundary is passed
    // over.
    if (at < 12 || at % 4 != 0) continue;
    ByteReader r(binary.substr(at - 12));
    uint32_t ownerSize = 0, descriptionSize = 0, type = 0;
    std::string_view owner, description;
    // The owner size is 7, the six letters and their zero, while 8 bytes are read because the name
    // is padded to a multiple of four. A mismatch or a note cut off by the end of the head just
    // moves the search on.
    if (!r.ReadU32LE(&ownerSize) || !r.ReadU32LE(&descriptionSize) || !r.ReadU32LE(&type) ||
        ownerSize != 7 || type != kNoteType || !r.ReadBytes(8, &owner) ||
        !r.ReadBytes(descriptionSize, &description)) {
      continue;
    }
    // The description is the profile name, a zero byte and the fingerprint digits. Both parts must
    // be complete before anything is cut out of it.
    const size_t end = description.find('\0');
    if (end == std::string_view::npos ||
        description.size() < end + 1 + profile::kFingerprintDigits) {
      continue;
    }
    ProfileIdentity id;
    id.name = std::string(description.substr(0, end));
    id.fingerprint = std::string(description.substr(end + 1, profile::kFingerprintDigits));
    if (!profile::IsPlainName(id.name)) continue;
    id.development = id.name == "development" || id.fingerprint == profile::kDevelopmentFingerprint;
    return id;
  }
  throw ToolError(origin + " carries no profile note (not a library or tool of this kit?)");
}

// Tells whether this build's offsets and mask yield text of the written form: two sections, each
// of well-formed items. No decryption takes place, so a true result says nothing about the signing
// key.
bool PayloadComesOut(std::string_view image) {
  if (image.size() < static_cast<size_t>(kImageChunkSize) || image.compare(0, 3, "PNG") != 0) {
    return false;
  }
  ByteBufferPtr payload = NewByteBuffer();
  if (payload == nullptr) return false;
  ByteReader r(image);
  bool terminated = false;
  std::string_view chunk;
  // Stops at the end mark, at the end of the whole chunks, or once the payload passes the cap,
  // which bounds the work on an image that never ends its payload.
  while (!terminated && r.ReadBytes(kImageChunkSize, &chunk) &&
         payload->length <= kMaxImagePayload) {
    terminated = ExtractChunkPayload(reinterpret_cast<const uint8_t*>(chunk.data()), payload.get());
  }
  const std::string_view bytes(reinterpret_cast<const char*>(payload->data),
                               static_cast<size_t>(payload->length));
  const size_t split = bytes.find(static_cast<char>(kSectionSeparator));
  const bool whole = terminated && split != std::string_view::npos &&
                     IsWrittenSection(bytes.substr(0, split)) &&
                     IsWrittenSection(bytes.substr(split + 1));
  // bytes is a view into this buffer, so the wipe must come after the checks that read it.
  SecureWipe(payload->data, static_cast<size_t>(payload->length));
  return whole;
}

// Narrows a failed store load down to a wrong profile or a wrong certificate where the image shows
// which. Everything else gets the plain explanation.
std::string ExplainRead(const StoreReadBack& r, Route route, const std::string& path) {
  // An image over the payload cap says so itself, and is not read again.
  if (!r.failed || r.stage != "store load" || r.err.code == VO_IMAGE_TOO_LARGE) return Explain(r);
  const std::optional<std::string> image = ImageOf(route, path);
  if (!image || image->size() < static_cast<size_t>(kImageChunkSize) ||
      image->compare(0, 3, "PNG") != 0) {
    return Explain(r);
  }
  const std::string profile = "this build's profile \"" + std::string(profile::CarriedName()) +
                              "\" (fingerprint " + BuildFingerprint() + ")";
  // The order of the two tests matters: only once the payload is known to come out under this
  // profile can a record that does not decode be put down to the certificate.
  if (!PayloadComesOut(*image)) {
    return "the image was not packed under " + profile +
           ": no payload comes out of its chunks with this profile's offsets and mask. Pack it "
           "with a tool built with the app's profile (`vraxeg-tool --version` names a tool's, "
           "`vraxeg-tool profile show libVRAXeg-1.1.1.so` the library's), or the image is "
           "damaged" +
           CodeNote(r);
  }
  if (r.err.code == VO_RECORD_NO_SEPARATOR || r.err.code == VO_ITEM_EMPTY) {
    return "the records do not decode with this signing key, though the image is of " + profile +
           ": it was packed for another certificate" + CodeNote(r);
  }
  return Explain(r);
}

}  // namespace vraxeg::tool
