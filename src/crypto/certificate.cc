/*
 * Reads a DER certificate into a tree of C-style objects, each a zeroed block with its own
 * function pointers as methods. A constructor allocates, sets the pointers and parses; the parser
 * walks the elements of one level, copies out each content and hands it to the constructor for the
 * next level down. Parsing is best effort: a bad header or failed allocation ends the walk at that
 * level, and members stored before it stay. An object owns its sub-objects and buffers, and its
 * free function releases them before the block.
 */
#include "crypto/certificate.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

#include "core/owned.h"
#include "core/slots.h"
#include "crypto/der.h"

namespace vraxeg {
namespace {

// A DER identifier octet holds the class in its top two bits, the constructed flag in the next and
// the tag number in the low five. 0x30 is thus universal, constructed, number 16: a SEQUENCE.
constexpr int kTagNumberMask = 0x1F;
constexpr int kConstructed = 0x20;
constexpr int kClassMask = 0xC0;
constexpr int kContextSpecific = 0x80;
constexpr int kIntegerTag = 2;
constexpr int kBitStringTag = 3;
constexpr int kObjectIdentifierTag = 6;
constexpr int kSequenceTag = 16;
constexpr int kSetTag = 17;
constexpr int kPrintableStringTag = 19;
constexpr VoUInt8 kVersionWrapper = 0xA0;  // [0], constructed
constexpr int kNameStrings = 3;

// The objects reach one another through the table (SlotOr); an emptied
// slot falls back to our own routine rather than leaking or failing the
// parse.

int TagNumber(VoUInt8 tag) { return tag & kTagNumberMask; }
bool IsConstructed(VoUInt8 tag) { return (tag & kConstructed) != 0; }
// Just the low five bits count: 0x30 gives 16 and 0x31 gives 17. Class and constructed bits play
// no part.
bool IsSequenceOrSet(VoUInt8 tag) {
  return TagNumber(tag) == kSequenceTag || TagNumber(tag) == kSetTag;
}
// The class is not compared, so 0x82, context-specific [2], passes for number 2 just as a plain
// INTEGER 0x02 does. A caller that can meet both has to test kClassMask as well.
bool IsPrimitive(VoUInt8 tag, int number) {
  return !IsConstructed(tag) && TagNumber(tag) == number;
}

using Element = ByteReader::DerElement;

ByteBuffer* CopyContent(const Element& element) { return CopyDerBytes(element.content); }

// Visits the elements of reader in order until visit answers false or a
// header cannot be read.
void WalkElements(ByteReader reader, const std::function<bool(const Element&)>& visit) {
  Element element;
  // The reader came in by value, so the walk advances its own copy. Bytes after a header that
  // cannot be read are not visited, and the caller is not told that the walk ended early.
  while (!reader.empty() && ReadDerElementAt(&reader, &element)) {
    if (!visit(element)) return;
  }
}

void WalkElements(const ByteBuffer* buffer, const std::function<bool(const Element&)>& visit) {
  WalkElements(ReaderOf(buffer), visit);
}

// First element of buffer, or false.
bool FirstElement(const ByteBuffer* buffer, Element* element) {
  // Reads through a local reader; what follows the first element is ignored. The element is to be
  // used only when the answer is true.
  ByteReader reader = ReaderOf(buffer);
  return ReadDerElementAt(&reader, element);
}

// Replaces the bytes of *member (clear and append), or creates it with the
// exact size. The bytes may lie in the member's own block, which clear
// zeroes, so those are copied aside first.
bool ReplaceBytes(ByteBuffer** member, const VoUInt8* bytes, int length) {
  ByteBuffer* held = *member;
  if (held == nullptr) {
    *member = CopyDerBytes(bytes, length);
    return *member != nullptr;
  }
  std::vector<VoUInt8> aside;
  // Compared as integers, since ordering pointers into unrelated blocks has no defined result in
  // C++. With a block at 1000 of capacity 64, bytes at 1010 are copied aside and bytes at 1064 are
  // not.
  const auto begin = reinterpret_cast<uintptr_t>(held->data);
  const auto at = reinterpret_cast<uintptr_t>(bytes);
  if (held->data != nullptr && length > 0 && at >= begin &&
      at < begin + static_cast<uintptr_t>(held->capacity)) {
    aside.assign(bytes, bytes + length);
    bytes = aside.data();
  }
  held->clear(held);
  held->append(held, bytes, length);
  // The length tells whether append took everything. The old content is already cleared by then,
  // so a false answer does not mean that the member kept its value.
  return held->length == length;
}

// Takes ownership of the replacement; a null one leaves the member empty. The replacement must not
// be the buffer already held, which is freed first.
void ReplaceBuffer(ByteBuffer** member, ByteBuffer* replacement) {
  g_freeByte(*member);
  *member = replacement;
}

// The getters hand out copies made here, so the caller owns the result and the member stays
// private to its object. Null stands for an absent member as well as for a failed copy.
ByteBuffer* CopyOf(const ByteBuffer* member) {
  return member != nullptr ? CopyDerBytes(member->data, member->length) : nullptr;
}

// ---- IntegerObject ----

void IntegerParse(IntegerObject* self, ByteBuffer* element) {
  // Expects a whole INTEGER element, header included, not just its content. If the first element
  // is something else, the value becomes -1, replacing an earlier one. The tag is read after
  // FirstElement has succeeded, which the order of the && ensures.
  if (self == nullptr) return;
  Element first;
  const bool integer = FirstElement(element, &first) && IsPrimitive(first.tag, kIntegerTag);
  self->value = integer ? DerIntegerValueOf(reinterpret_cast<const VoUInt8*>(first.content.data()),
                                            static_cast<int>(first.content.size()))
                        : -1;
}

void IntegerSet(IntegerObject* self, int value) {
  if (self != nullptr) self->value = value;
}

// A null object answers -1, the same value a failed parse leaves, so the two cannot be told apart
// here.
int IntegerGet(IntegerObject* self) { return self != nullptr ? self->value : -1; }

IntegerObject* AllocateInteger() {
  // calloc leaves the value at 0 until a constructor sets it. The block must come from the C
  // allocator because Release returns it with std::free.
  auto* object = static_cast<IntegerObject*>(std::calloc(1, sizeof(IntegerObject)));
  if (object == nullptr) return nullptr;
  object->parse = IntegerParse;
  object->set = IntegerSet;
  object->get = IntegerGet;
  return object;
}

// ---- AlgorithmObject ----

void AlgorithmParseOid(AlgorithmObject* self, ByteBuffer* bytes) {
  // Takes the content of an AlgorithmIdentifier and keeps just the OID's content: 06 03 2A 03 04
  // stores 2A 03 04, and parameters after it are ignored. Without a leading OID the value is
  // emptied, but when only the copy fails the former value stays.
  if (self == nullptr) return;
  Element first;
  if (FirstElement(bytes, &first) && IsPrimitive(first.tag, kObjectIdentifierTag)) {
    ByteBuffer* oid = CopyContent(first);
    if (oid != nullptr) ReplaceBuffer(&self->value, oid);
    return;
  }
  ReplaceBuffer(&self->value, nullptr);
}

void AlgorithmSetBytes(AlgorithmObject* self, const VoUInt8* bytes, int length) {
  if (self == nullptr || bytes == nullptr || length < 0) return;
  ReplaceBytes(&self->value, bytes, length);
}

void AlgorithmSetBuffer(AlgorithmObject* self, ByteBuffer* bytes) {
  // Setting the buffer already held changes nothing, so it returns before the clear and append.
  if (self == nullptr || bytes == nullptr || bytes == self->value) return;
  // A buffer that claims a length but has no data is refused before its bytes would be read. An
  // empty one passes and empties the value.
  if (bytes->data == nullptr && bytes->length > 0) return;
  ReplaceBytes(&self->value, bytes->data, bytes->length);
}

ByteBuffer* AlgorithmGet(AlgorithmObject* self) {
  return self != nullptr ? CopyOf(self->value) : nullptr;
}

// ---- NameObject ----

int NameSet(NameObject* self, ByteBuffer* bytes, ByteBuffer* NameObject::*member) {
  // The pointer to member selects which of the three strings is set, so the setters share these
  // checks. The answer is 0 for success and -1 for failure, which NameParse uses to stop.
  if (self == nullptr || bytes == nullptr) return -1;
  if (bytes == self->*member) return 0;
  if (bytes->data == nullptr && bytes->length > 0) return -1;
  return ReplaceBytes(&(self->*member), bytes->data, bytes->length) ? 0 : -1;
}

int NameSetFirst(NameObject* self, ByteBuffer* bytes) {
  return NameSet(self, bytes, &NameObject::first);
}
int NameSetSecond(NameObject* self, ByteBuffer* bytes) {
  return NameSet(self, bytes, &NameObject::second);
}
int NameSetThird(NameObject* self, ByteBuffer* bytes) {
  return NameSet(self, bytes, &NameObject::third);
}

ByteBuffer* NameGetFirst(NameObject* self) {
  return self != nullptr ? CopyOf(self->first) : nullptr;
}
ByteBuffer* NameGetSecond(NameObject* self) {
  return self != nullptr ? CopyOf(self->second) : nullptr;
}
ByteBuffer* NameGetThird(NameObject* self) {
  return self != nullptr ? CopyOf(self->third) : nullptr;
}

void NameParse(NameObject* self, ByteBuffer* content) {
  if (self == nullptr || content == nullptr || content->data == nullptr) return;
  // Indexed by the number of strings captured so far, so the first three PrintableStrings fill
  // first, second and third in the order met. The attribute OIDs beside them are not looked at.
  int (*const setters[kNameStrings])(NameObject*, ByteBuffer*) = {NameSetFirst, NameSetSecond,
                                                                  NameSetThird};
  int captured = 0;  // this parse's own count
  // Depth-first over an explicit stack of readers, so deep nesting cannot
  // exhaust the thread's stack.
  std::vector<ByteReader> levels{ReaderOf(content)};
  // For the content 31 0B 30 09 06 03 55 04 06 13 02 55 53 the walk enters the SET, then the
  // SEQUENCE, passes over the OID and stores "US" in first. Strings of other types, such as
  // UTF8String with tag 12, are passed over and do not count.
  while (!levels.empty() && captured < kNameStrings) {
    ByteReader& level = levels.back();
    if (level.empty()) {
      levels.pop_back();
      continue;
    }
    Element element;
    // Reading moves this level past the element before its content is pushed, so after the pop the
    // walk goes on with the next sibling. A bad header at one level ends the whole parse, not just
    // that level.
    if (!ReadDerElementAt(&level, &element)) return;
    if (IsSequenceOrSet(element.tag)) {
      // This may move the readers in the vector and leave the reference level dangling; it is
      // fetched anew at the top of the loop.
      levels.emplace_back(element.content);
    } else if (IsPrimitive(element.tag, kPrintableStringTag)) {
      ByteBufferPtr text(CopyContent(element));
      if (text == nullptr || setters[captured](self, text.get()) != 0) return;
      ++captured;
    }
  }
}

// ---- ValidityObject ----

void ValidityParse(ValidityObject* self, ByteBuffer* content) {
  if (self == nullptr) return;
  // The two times are taken by position alone; their tags are not checked or kept, so UTCTime and
  // GeneralizedTime look alike to a reader of these members.
  ByteBuffer** members[] = {&self->notBefore, &self->notAfter};
  size_t position = 0;
  WalkElements(content, [&](const Element& element) {
    if (!ReplaceBytes(members[position], reinterpret_cast<const VoUInt8*>(element.content.data()),
                      static_cast<int>(element.content.size()))) {
      return false;
    }
    // After notBefore, position becomes 1 and the walk goes on; after notAfter it becomes 2 and
    // the walk stops, which keeps the index inside members.
    return ++position < std::size(members);
  });
}

// ---- PublicKeyInfoObject ----

void PublicKeyInfoParse(PublicKeyInfoObject* self, ByteBuffer* content) {
  if (self == nullptr || content == nullptr) return;
  ByteReader reader = ReaderOf(content);
  Element algorithmId;
  if (!ReadDerElementAt(&reader, &algorithmId)) return;
  ByteBufferPtr algorithmContent(CopyContent(algorithmId));
  if (algorithmContent == nullptr) return;
  // Built empty and then given to parseOid on purpose: our constructor stores bytes it is passed
  // as they are, without looking for the OID in them.
  AlgorithmObject* algorithm = SlotOr<VO_SLOT_NEW_ALGORITHM>(NewAlgorithmObject)(nullptr);
  if (algorithm == nullptr) return;
  if (algorithm->parseOid != nullptr) algorithm->parseOid(algorithm, algorithmContent.get());
  // The new algorithm replaces the old one before the key is read. If the key then fails, the
  // object holds the new algorithm beside whatever publicKey was there before.
  SlotOr<VO_SLOT_FREE_ALGORITHM>(FreeAlgorithmObject)(&self->algorithm);
  self->algorithm = algorithm;

  Element key;
  if (!ReadDerElementAt(&reader, &key)) return;
  // The content is kept whole and the tag is not checked. For a BIT STRING that includes the
  // leading count of unused bits: 03 03 00 AA BB stores 00 AA BB.
  ByteBuffer* publicKey = CopyContent(key);
  if (publicKey != nullptr) ReplaceBuffer(&self->publicKey, publicKey);
}

// ---- TbsCertificateObject ----

// Builds a sub-object through its constructor slot and stores it, freeing
// what the member held through the destructor slot. False when the
// constructor gives nothing (the member then keeps its value).
template <typename T>
bool StoreObject(T** member, T* built, void (*destroy)(T**)) {
  if (built == nullptr) return false;
  // The new object is complete by now, as the caller built it for the argument, so the old one is
  // given up only once there is something to take its place.
  destroy(member);
  *member = built;
  return true;
}

// The count covers only SEQUENCE and SET elements, in their X.509 order: 1 signature algorithm, 2
// issuer, 3 validity, 4 subject, 5 public key info. A false answer ends the walk in TbsParse.
bool TbsStoreCounted(TbsCertificateObject* self, int count, ByteBuffer* content) {
  switch (count) {
    case 1: {
      AlgorithmObject* algorithm = SlotOr<VO_SLOT_NEW_ALGORITHM>(NewAlgorithmObject)(nullptr);
      // A null algorithm is not parsed but still goes to StoreObject, which answers false for it.
      if (algorithm != nullptr && algorithm->parseOid != nullptr) {
        algorithm->parseOid(algorithm, content);
      }
      return StoreObject(&self->signature, algorithm,
                         SlotOr<VO_SLOT_FREE_ALGORITHM>(FreeAlgorithmObject));
    }
    // Issuer and subject are both Names and differ just in the member that receives them.
    case 2:
    case 4:
      return StoreObject(count == 2 ? &self->issuer : &self->subject,
                         SlotOr<VO_SLOT_NEW_NAME>(NewNameObject)(content),
                         SlotOr<VO_SLOT_FREE_NAME>(FreeNameObject));
    case 3:
      return StoreObject(&self->validity, SlotOr<VO_SLOT_NEW_VALIDITY>(NewValidityObject)(content),
                         SlotOr<VO_SLOT_FREE_VALIDITY>(FreeValidityObject));
    case 5:
      return StoreObject(&self->subjectPublicKeyInfo,
                         SlotOr<VO_SLOT_NEW_PUBLIC_KEY_INFO>(NewPublicKeyInfoObject)(content),
                         SlotOr<VO_SLOT_FREE_PUBLIC_KEY_INFO>(FreePublicKeyInfoObject));
    default:
      return true;  // a sixth SEQUENCE or SET is passed over
  }
}

void TbsParse(TbsCertificateObject* self, ByteBuffer* content) {
  if (self == nullptr) return;
  // Separate from the position of the element, so that a missing version wrapper does not shift
  // the numbering of the later fields.
  int counted = 0;
  WalkElements(content, [&](const Element& element) {
    const VoUInt8 tag = element.tag;
    ByteBufferPtr elementContent(CopyContent(element));
    if (elementContent == nullptr) return false;
    // The wrapper's content is itself a whole INTEGER element, hence the constructor that takes an
    // element: A0 03 02 01 02 hands it 02 01 02.
    if (tag == kVersionWrapper) {
      return StoreObject(&self->version,
                         SlotOr<VO_SLOT_NEW_INTEGER_FROM_ELEMENT>(NewIntegerObjectFromElement)(
                             elementContent.get()),
                         SlotOr<VO_SLOT_FREE_INTEGER>(FreeIntegerObject));
    }
    // [2] subjectUniqueID is primitive with tag number 2 as well; it is
    // passed over with [1] and [3], not read as the serial number.
    if (IsPrimitive(tag, kIntegerTag) && (tag & kClassMask) != kContextSpecific) {
      // The header is already stripped here, so the value is read straight from the content bytes,
      // unlike the version above.
      self->serialNumber = DerIntegerValue(elementContent.get());
      return true;
    }
    if (IsSequenceOrSet(tag)) return TbsStoreCounted(self, ++counted, elementContent.get());
    return true;
  });
}

// ---- CertificateObject ----

PublicKeyInfoObject* CertificateGetPublicKeyInfo(CertificateObject* self) {
  // The result is borrowed: it belongs to the TBS object and must not be freed by the caller, nor
  // used after the certificate is freed or parsed again.
  if (self == nullptr || self->tbsCertificate == nullptr) return nullptr;
  return self->tbsCertificate->subjectPublicKeyInfo;
}

ByteBuffer* CertificateGetPublicKey(CertificateObject* self) {
  // Unlike the info object it is taken from, the key goes out as a copy which the caller has to
  // free.
  PublicKeyInfoObject* info = CertificateGetPublicKeyInfo(self);
  return info != nullptr ? CopyOf(info->publicKey) : nullptr;
}

void CertificateParse(CertificateObject* self, ByteBuffer* certificate) {
  if (self == nullptr) return;
  // Strips the outer SEQUENCE header. The buffer need last only for this call, because the
  // sub-objects are built from copies of its elements.
  ByteBufferPtr work(DerFirstContent(certificate));
  if (work == nullptr) return;
  int position = 0;
  WalkElements(work.get(), [&](const Element& element) {
    // Counts every visited element whatever its tag. An element of an unexpected type therefore
    // leaves its member alone, and the next one is still judged by its own place.
    ++position;
    const VoUInt8 tag = element.tag;
    ByteBufferPtr content(CopyContent(element));
    if (content == nullptr) return false;
    if (position == 1 && IsSequenceOrSet(tag)) {
      return StoreObject(
          &self->tbsCertificate,
          SlotOr<VO_SLOT_NEW_TBS_CERTIFICATE>(NewTbsCertificateObject)(content.get()),
          SlotOr<VO_SLOT_FREE_TBS_CERTIFICATE>(FreeTbsCertificateObject));
    }
    if (position == 2 && IsSequenceOrSet(tag)) {
      // Here the content goes to the constructor itself, so with our own routine the value holds
      // the OID with its header and the parameters too. The signature member of the TBS object
      // holds the OID's content alone.
      return StoreObject(&self->signatureAlgorithm,
                         SlotOr<VO_SLOT_NEW_ALGORITHM>(NewAlgorithmObject)(content.get()),
                         SlotOr<VO_SLOT_FREE_ALGORITHM>(FreeAlgorithmObject));
    }
    if (position == 3 && IsPrimitive(tag, kBitStringTag)) {
      // release hands the copy over to the member; without it both would free the same buffer.
      ReplaceBuffer(&self->signature, content.release());
    }
    return position < 3;  // further elements are passed over
  });
}

// Zeroed memory makes the pointer members null, so an object whose parse stopped halfway can still
// go to its free function. No C++ constructor runs, so T has to be a plain struct.
template <typename T>
T* Allocate() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// The members go first, while the block that holds their pointers is still there. The caller's
// pointer is then nulled, which makes a second call with it do nothing.
template <typename T>
void Release(T** object, void (*freeMembers)(T*)) {
  if (object == nullptr || *object == nullptr) return;
  freeMembers(*object);
  std::free(*object);
  *object = nullptr;
}

}  // namespace

// A null certificate gives an empty object whose parse can be called later. A non-null result does
// not tell that parsing succeeded; callers have to look at the members.
CertificateObject* NewCertificateObject(ByteBuffer* certificate) {
  auto* object = Allocate<CertificateObject>();
  if (object == nullptr) return nullptr;
  object->parse = CertificateParse;
  object->getPublicKeyInfo = CertificateGetPublicKeyInfo;
  object->getPublicKey = CertificateGetPublicKey;
  if (certificate != nullptr) CertificateParse(object, certificate);
  return object;
}

void FreeCertificateObject(CertificateObject** object) {
  Release<CertificateObject>(object, [](CertificateObject* self) {
    // Sub-objects go back through the table, as they were made through it, so that constructor and
    // destructor come from matching slots. The signature is a bare buffer and goes to g_freeByte.
    SlotOr<VO_SLOT_FREE_TBS_CERTIFICATE>(FreeTbsCertificateObject)(&self->tbsCertificate);
    SlotOr<VO_SLOT_FREE_ALGORITHM>(FreeAlgorithmObject)(&self->signatureAlgorithm);
    g_freeByte(self->signature);
  });
}

TbsCertificateObject* NewTbsCertificateObject(ByteBuffer* content) {
  auto* object = Allocate<TbsCertificateObject>();
  if (object == nullptr) return nullptr;
  object->parse = TbsParse;
  if (content != nullptr) TbsParse(object, content);
  return object;
}

void FreeTbsCertificateObject(TbsCertificateObject** object) {
  Release<TbsCertificateObject>(object, [](TbsCertificateObject* self) {
    SlotOr<VO_SLOT_FREE_INTEGER>(FreeIntegerObject)(&self->version);
    SlotOr<VO_SLOT_FREE_ALGORITHM>(FreeAlgorithmObject)(&self->signature);
    // Looked up once and used for both names, issuer and subject.
    const auto freeName = SlotOr<VO_SLOT_FREE_NAME>(FreeNameObject);
    freeName(&self->issuer);
    SlotOr<VO_SLOT_FREE_VALIDITY>(FreeValidityObject)(&self->validity);
    freeName(&self->subject);
    SlotOr<VO_SLOT_FREE_PUBLIC_KEY_INFO>(FreePublicKeyInfoObject)(&self->subjectPublicKeyInfo);
  });
}

PublicKeyInfoObject* NewPublicKeyInfoObject(ByteBuffer* content) {
  auto* object = Allocate<PublicKeyInfoObject>();
  if (object == nullptr) return nullptr;
  object->parse = PublicKeyInfoParse;
  if (content != nullptr) PublicKeyInfoParse(object, content);
  return object;
}

void FreePublicKeyInfoObject(PublicKeyInfoObject** object) {
  Release<PublicKeyInfoObject>(object, [](PublicKeyInfoObject* self) {
    SlotOr<VO_SLOT_FREE_ALGORITHM>(FreeAlgorithmObject)(&self->algorithm);
    g_freeByte(self->publicKey);
  });
}

// Copies the bytes into the value without parsing them. To keep just an OID, pass null and call
// parseOid afterwards.
AlgorithmObject* NewAlgorithmObject(ByteBuffer* bytes) {
  auto* object = Allocate<AlgorithmObject>();
  if (object == nullptr) return nullptr;
  object->parseOid = AlgorithmParseOid;
  object->setBuffer = AlgorithmSetBuffer;
  object->setBytes = AlgorithmSetBytes;
  object->get = AlgorithmGet;
  if (bytes != nullptr) AlgorithmSetBuffer(object, bytes);
  return object;
}

void FreeAlgorithmObject(AlgorithmObject** object) {
  Release<AlgorithmObject>(object, [](AlgorithmObject* self) { g_freeByte(self->value); });
}

IntegerObject* NewIntegerObjectFromElement(ByteBuffer* element) {
  // A null element gives no object at all, where the constructors that take content give an empty
  // one.
  if (element == nullptr) return nullptr;
  IntegerObject* object = AllocateInteger();
  if (object != nullptr) IntegerParse(object, element);
  return object;
}

IntegerObject* NewIntegerObjectFromValue(int value) {
  IntegerObject* object = AllocateInteger();
  if (object != nullptr) object->value = value;
  return object;
}

void FreeIntegerObject(IntegerObject** object) {
  // An integer object owns nothing beyond its own block, so there are no members to free.
  Release<IntegerObject>(object, [](IntegerObject*) {});
}

NameObject* NewNameObject(ByteBuffer* content) {
  auto* object = Allocate<NameObject>();
  if (object == nullptr) return nullptr;
  object->parse = NameParse;
  object->getFirst = NameGetFirst;
  object->getSecond = NameGetSecond;
  object->getThird = NameGetThird;
  object->setThird = NameSetThird;
  object->setFirst = NameSetFirst;
  object->setSecond = NameSetSecond;
  // The setters copy each string, so the content still belongs to the caller afterwards.
  if (content != nullptr) NameParse(object, content);
  return object;
}

void FreeNameObject(NameObject** object) {
  Release<NameObject>(object, [](NameObject* self) {
    g_freeByte(self->first);
    g_freeByte(self->second);
    g_freeByte(self->third);
  });
}

ValidityObject* NewValidityObject(ByteBuffer* content) {
  auto* object = Allocate<ValidityObject>();
  if (object == nullptr) return nullptr;
  object->parse = ValidityParse;
  if (content != nullptr) ValidityParse(object, content);
  return object;
}

void FreeValidityObject(ValidityObject** object) {
  Release<ValidityObject>(object, [](ValidityObject* self) {
    g_freeByte(self->notBefore);
    g_freeByte(self->notAfter);
  });
}

}  // namespace vraxeg

extern "C" {

// These entry points have C linkage, so their names are not mangled, and each just forwards to its
// function above. What a constructor returns has to go back through the free function for the same
// type.
CertificateObject* _t_o_X_D_s_(ByteBuffer* certificate) {
  return vraxeg::NewCertificateObject(certificate);
}
void _t_o_X_E_s_(CertificateObject** object) { vraxeg::FreeCertificateObject(object); }
TbsCertificateObject* _t_o_X_F_s_(ByteBuffer* content) {
  return vraxeg::NewTbsCertificateObject(content);
}
void _t_o_X_G_s_(TbsCertificateObject** object) { vraxeg::FreeTbsCertificateObject(object); }
PublicKeyInfoObject* _t_o_X_H_s_(ByteBuffer* content) {
  return vraxeg::NewPublicKeyInfoObject(content);
}
void _t_o_X_I_s_(PublicKeyInfoObject** object) { vraxeg::FreePublicKeyInfoObject(object); }
AlgorithmObject* _t_o_X_J_s_(ByteBuffer* bytes) { return vraxeg::NewAlgorithmObject(bytes); }
void _t_o_X_K_s_(AlgorithmObject** object) { vraxeg::FreeAlgorithmObject(object); }
IntegerObject* _t_o_X_L_s_(ByteBuffer* element) {
  return vraxeg::NewIntegerObjectFromElement(element);
}
IntegerObject* _t_o_X_M_s_(int value) { return vraxeg::NewIntegerObjectFromValue(value); }
// Serves integer objects from both constructors, the one from an element and the one from a value.
void _t_o_X_QWGGVT_s_(IntegerObject** object) { vraxeg::FreeIntegerObject(object); }
NameObject* _t_o_X_O_s_(ByteBuffer* content) { return vraxeg::NewNameObject(content); }
void _t_o_X_P_s_(NameObject** object) { vraxeg::FreeNameObject(object); }
ValidityObject* _t_o_X_Q_s_(ByteBuffer* content) { return vraxeg::NewValidityObject(content); }
void _t_o_X_R_s_(ValidityObject** object) { vraxeg::FreeValidityObject(object); }

}  // extern "C"
