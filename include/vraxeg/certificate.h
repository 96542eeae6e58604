/* DER reader and certificate objects: tag/length headers over ByteBuffers,
 * the fixed walk to the certificates of a PKCS #7 SignedData blob, and the
 * parsed-object structures of a certificate. Nothing here verifies a
 * signature or validates a field beyond the tag checks stated below.
 *
 * Readers keep no state; objects belong to one caller. Any thread.
 *
 * Objects: each constructor returns a malloc'd structure, or null when it
 * cannot be allocated; the destructor takes the address of the caller's
 * pointer, frees what the object owns and the object, and sets the pointer
 * to null (a null address or a null pointer is ignored). An object owns the
 * ByteBuffers and sub-objects in its members; a setter or a second parse
 * replaces (and frees) what a member held, and members that a parse does not
 * reach keep their previous value. Parse inputs are never taken over. The
 * objects create and free one another through their GlobalName slots.
 *
 * Every operation that returns a ByteBuffer returns a new one that the
 * caller releases with g_freeByte; getters hand out copies of the member. */
#ifndef VRAXEG_CERTIFICATE_H_
#define VRAXEG_CERTIFICATE_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/export.h"

VRAXEG_BEGIN_C

/* Element header. On failure totalLength is 0 (the other fields are then 0
 * as well, though callers must not rely on them). */
typedef struct DerHeader {
  int32_t totalLength;   /* header + content (+ 2 end bytes if indefinite) */
  int32_t headerLength;  /* tag byte + length bytes */
  int32_t contentLength; /* content bytes */
} DerHeader;

typedef struct CertificateObject CertificateObject;
typedef struct TbsCertificateObject TbsCertificateObject;
typedef struct IntegerObject IntegerObject;
typedef struct AlgorithmObject AlgorithmObject;
typedef struct NameObject NameObject;
typedef struct ValidityObject ValidityObject;
typedef struct PublicKeyInfoObject PublicKeyInfoObject;

/* The member order of every object below is part of the interface. Every
 * member ignores (or answers with its failure value) a null self. */

struct CertificateObject {
  TbsCertificateObject* tbsCertificate;
  AlgorithmObject* signatureAlgorithm; /* whole AlgorithmIdentifier content */
  ByteBuffer* signature;               /* BIT STRING content, unused-bits byte first */
  /* parse: walks certificate (a Certificate SEQUENCE) and fills the three
   * members above from its first three elements. */
  void (*parse)(CertificateObject* self, ByteBuffer* certificate);
  /* getPublicKeyInfo: tbsCertificate's subjectPublicKeyInfo (still owned by
   * the certificate), or null. */
  PublicKeyInfoObject* (*getPublicKeyInfo)(CertificateObject* self);
  /* getPublicKey: a copy of that info's publicKey (0x00 then the DER of the
   * RSA key for an RSA certificate), or null. */
  ByteBuffer* (*getPublicKey)(CertificateObject* self);
};

struct TbsCertificateObject {
  IntegerObject* version;                    /* from [0]; null when absent */
  int32_t serialNumber;                      /* -1 when longer than 4 bytes, 0 when absent */
  AlgorithmObject* signature;                /* object identifier of the 1st SEQUENCE */
  NameObject* issuer;                        /* 2nd SEQUENCE */
  ValidityObject* validity;                  /* 3rd SEQUENCE */
  NameObject* subject;                       /* 4th SEQUENCE */
  PublicKeyInfoObject* subjectPublicKeyInfo; /* 5th SEQUENCE */
  /* parse: walks the content of a TBSCertificate. [1], [2], [3] and any
   * sixth SEQUENCE or SET are passed over. */
  void (*parse)(TbsCertificateObject* self, ByteBuffer* content);
};

struct IntegerObject {
  int32_t value;
  /* parse: value = DerIntegerValue of the first element when it is a
   * primitive tag number 2, else -1. */
  void (*parse)(IntegerObject* self, ByteBuffer* element);
  void (*set)(IntegerObject* self, int value);
  int (*get)(IntegerObject* self); /* value, -1 for a null self */
};

struct AlgorithmObject {
  ByteBuffer* value; /* or null */
  /* parseOid: value = content of the first element when it is a primitive
   * tag number 6 (the encoded identifier without tag and length); otherwise
   * value is freed and set to null. */
  void (*parseOid)(AlgorithmObject* self, ByteBuffer* bytes);
  /* setBuffer / setBytes replace value's bytes (value is created with the
   * exact size when null); nothing for a null argument or a negative
   * length. */
  void (*setBuffer)(AlgorithmObject* self, ByteBuffer* bytes);
  void (*setBytes)(AlgorithmObject* self, const VoUInt8* bytes, int length);
  ByteBuffer* (*get)(AlgorithmObject* self); /* copy of value, or null */
};

struct NameObject {
  /* contents of the first three PrintableString elements, or null */
  ByteBuffer* first;
  ByteBuffer* second;
  ByteBuffer* third;
  /* parse: depth-first walk (SEQUENCE and SET tag numbers are entered);
   * the first three primitive tag number 19 elements go to first, second,
   * third; the rest is ignored. Stops at the first unreadable header. */
  void (*parse)(NameObject* self, ByteBuffer* content);
  ByteBuffer* (*getFirst)(NameObject* self); /* copies, or null */
  ByteBuffer* (*getSecond)(NameObject* self);
  ByteBuffer* (*getThird)(NameObject* self);
  /* setters replace the member's bytes; 0, or -1 for a null self or
   * argument. Note the order: third, first, second. */
  int (*setThird)(NameObject* self, ByteBuffer* bytes);
  int (*setFirst)(NameObject* self, ByteBuffer* bytes);
  int (*setSecond)(NameObject* self, ByteBuffer* bytes);
};

struct ValidityObject {
  ByteBuffer* notBefore; /* content of the first element, e.g. UTCTime text */
  ByteBuffer* notAfter;  /* content of the element after it */
  void (*parse)(ValidityObject* self, ByteBuffer* content);
};

struct PublicKeyInfoObject {
  AlgorithmObject* algorithm; /* object identifier of the AlgorithmIdentifier */
  ByteBuffer* publicKey;      /* subjectPublicKey BIT STRING content */
  /* parse: content of a SubjectPublicKeyInfo SEQUENCE. */
  void (*parse)(PublicKeyInfoObject* self, ByteBuffer* content);
};

/* ---- Reader functions. "buffer" starts with an element's tag byte. ---- */

/* DerReadHeader fills header from the buffer's first bytes: short form,
 * long form (only the last four length bytes count) and one level of
 * indefinite length (content ends before the first pair of zero bytes; with
 * no such pair the last two bytes are taken as the end). totalLength is 0
 * when the header is malformed or its content does not fit in length.
 * Nothing happens for a null buffer or header. */
VRAXEG_EXPORT void _D_E_VIdy_2i_nFo_(ByteBuffer* buffer, DerHeader* header);
/* DerNewHeader: a malloc'd header of the buffer (free()), or null for a
 * null buffer, an unreadable header or a failed allocation. */
VRAXEG_EXPORT DerHeader* _RSpa_g__(ByteBuffer* buffer);
/* DerContent: new buffer holding the contentLength bytes after the
 * headerLength bytes; null for a null argument, a totalLength of 0, a
 * header that does not fit the buffer, or a failed allocation. */
VRAXEG_EXPORT ByteBuffer* _RSpa_h__(ByteBuffer* buffer, DerHeader* header);
/* DerCopyContent appends the content to destination; when destination is
 * source, moves the content to the front and sets length to the content
 * length. Nothing for null arguments or a header that does not fit. */
VRAXEG_EXPORT void _D_E_VIdy_2h_nFo_(ByteBuffer* source, ByteBuffer* destination,
                                     DerHeader* header);
/* DerFirstContent: DerContent of the buffer's own header, or null. */
VRAXEG_EXPORT ByteBuffer* _RSpa_f__(ByteBuffer* buffer);
/* DerTagIs: 0 when the first byte equals the low 8 bits of tag, else 255.
 * The four tag routines answer 255 for a null or empty buffer or one
 * without storage. */
VRAXEG_EXPORT int _D_E_VIdy_2j_nFo_(ByteBuffer* buffer, int tag);
/* DerTagClass: first byte & 0xC0. */
VRAXEG_EXPORT int _RSpa_c__(ByteBuffer* buffer);
/* DerIsConstructed: first byte & 0x20. */
VRAXEG_EXPORT int _RSpa_e__(ByteBuffer* buffer);
/* DerTagNumber: first byte & 0x1F. */
VRAXEG_EXPORT int _RSpa_d__(ByteBuffer* buffer);
/* DerIntegerValue: the content bytes big-endian, unsigned, as an int (four
 * bytes from 0x80000000 up come out negative; shorter values are never
 * sign-extended). 0 for no bytes; -1 for null or more than 4 bytes. */
VRAXEG_EXPORT int _RSpa_b__(ByteBuffer* content);
/* SignedDataCertificates: new buffer with the content of the certificates
 * field of a PKCS #7 ContentInfo (the DER of its certificates, the first
 * starting at byte 0), reached by a fixed walk of seven steps; null when
 * the walk or the content leaves the blob. An indefinite-length field gives
 * an empty buffer. */
VRAXEG_EXPORT ByteBuffer* _RSpa_a__(ByteBuffer* blob);

/* ---- Object constructors (bytes null: an empty object) and destructors. */

/* CertificateObject from a Certificate's DER (GlobalName slots 24, 25). */
VRAXEG_EXPORT CertificateObject* _t_o_X_D_s_(ByteBuffer* certificate);
VRAXEG_EXPORT void _t_o_X_E_s_(CertificateObject** object);
/* TbsCertificateObject from a TBSCertificate's content (slots 26, 27). */
VRAXEG_EXPORT TbsCertificateObject* _t_o_X_F_s_(ByteBuffer* content);
VRAXEG_EXPORT void _t_o_X_G_s_(TbsCertificateObject** object);
/* PublicKeyInfoObject from a SubjectPublicKeyInfo's content (slots 51, 52). */
VRAXEG_EXPORT PublicKeyInfoObject* _t_o_X_H_s_(ByteBuffer* content);
VRAXEG_EXPORT void _t_o_X_I_s_(PublicKeyInfoObject** object);
/* AlgorithmObject whose value is a copy of all the bytes; value null for
 * null bytes (slots 53, 54). */
VRAXEG_EXPORT AlgorithmObject* _t_o_X_J_s_(ByteBuffer* bytes);
VRAXEG_EXPORT void _t_o_X_K_s_(AlgorithmObject** object);
/* IntegerObject parsed from an INTEGER element, null for null (slot 55);
 * from a value (slot 56); destructor (slot 57). */
VRAXEG_EXPORT IntegerObject* _t_o_X_L_s_(ByteBuffer* element);
VRAXEG_EXPORT IntegerObject* _t_o_X_M_s_(int value);
VRAXEG_EXPORT void _t_o_X_QWGGVT_s_(IntegerObject** object);
/* NameObject from a Name's content (slots 58, 59). */
VRAXEG_EXPORT NameObject* _t_o_X_O_s_(ByteBuffer* content);
VRAXEG_EXPORT void _t_o_X_P_s_(NameObject** object);
/* ValidityObject from a Validity's content (slots 60, 61). */
VRAXEG_EXPORT ValidityObject* _t_o_X_Q_s_(ByteBuffer* content);
VRAXEG_EXPORT void _t_o_X_R_s_(ValidityObject** object);

/* Types of the certificate slots of GlobalName. */
typedef CertificateObject* (*VoNewCertificateFn)(ByteBuffer* certificate);
typedef void (*VoFreeCertificateFn)(CertificateObject** object);
typedef TbsCertificateObject* (*VoNewTbsCertificateFn)(ByteBuffer* content);
typedef void (*VoFreeTbsCertificateFn)(TbsCertificateObject** object);
typedef PublicKeyInfoObject* (*VoNewPublicKeyInfoFn)(ByteBuffer* content);
typedef void (*VoFreePublicKeyInfoFn)(PublicKeyInfoObject** object);
typedef AlgorithmObject* (*VoNewAlgorithmFn)(ByteBuffer* bytes);
typedef void (*VoFreeAlgorithmFn)(AlgorithmObject** object);
typedef IntegerObject* (*VoNewIntegerFromElementFn)(ByteBuffer* element);
typedef IntegerObject* (*VoNewIntegerFromValueFn)(int value);
typedef void (*VoFreeIntegerFn)(IntegerObject** object);
typedef NameObject* (*VoNewNameFn)(ByteBuffer* content);
typedef void (*VoFreeNameFn)(NameObject** object);
typedef ValidityObject* (*VoNewValidityFn)(ByteBuffer* content);
typedef void (*VoFreeValidityFn)(ValidityObject** object);

VRAXEG_END_C

#endif /* VRAXEG_CERTIFICATE_H_ */
