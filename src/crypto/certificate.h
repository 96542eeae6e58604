// Parsed certificate objects (contracts in vraxeg/certificate.h). Objects
// create and free their sub-objects through the GlobalName slots, so a
// component that replaces a slot redirects the parse too; an empty slot
// falls back to the library's own routine.
#ifndef VRAXEG_CRYPTO_CERTIFICATE_H_
#define VRAXEG_CRYPTO_CERTIFICATE_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/certificate.h"

namespace vraxeg {

CertificateObject* NewCertificateObject(ByteBuffer* certificate);
void FreeCertificateObject(CertificateObject** object);

TbsCertificateObject* NewTbsCertificateObject(ByteBuffer* content);
void FreeTbsCertificateObject(TbsCertificateObject** object);

PublicKeyInfoObject* NewPublicKeyInfoObject(ByteBuffer* content);
void FreePublicKeyInfoObject(PublicKeyInfoObject** object);

AlgorithmObject* NewAlgorithmObject(ByteBuffer* bytes);
void FreeAlgorithmObject(AlgorithmObject** object);

// NewIntegerObjectFromElement returns null for a null element.
IntegerObject* NewIntegerObjectFromElement(ByteBuffer* element);
IntegerObject* NewIntegerObjectFromValue(int value);
void FreeIntegerObject(IntegerObject** object);

NameObject* NewNameObject(ByteBuffer* content);
void FreeNameObject(NameObject** object);

ValidityObject* NewValidityObject(ByteBuffer* content);
void FreeValidityObject(ValidityObject** object);

}  // namespace vraxeg

#endif  // VRAXEG_CRYPTO_CERTIFICATE_H_
