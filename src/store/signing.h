// Signing operations served from the store (contracts, codes and tags in
// vraxeg/signing.h). No state of their own; any thread.
//
// Each routine reads the default runtime's store, as its slot serves it;
// its overload taking a runtime reads runtime's (store/runtime.h): the
// key, the secret and, while slots 0 and 22 hold the library's own
// routines, the application key and the public key.
#ifndef VRAXEG_STORE_SIGNING_H_
#define VRAXEG_STORE_SIGNING_H_

#include "vraxeg/byte_buffer.h"
#include "vraxeg/error_record.h"
#include "vraxeg/signing.h"
#include "vraxeg/store_query.h"

namespace vraxeg {

struct Runtime;

// ResolveAppKey resolves query's application key in place (FindKeyIndex of
// extData, else -1 read as 0). False when err holds a failure.
bool ResolveAppKey(StoreQuery* query, ErrorRecord* err);
bool ResolveAppKey(Runtime& runtime, StoreQuery* query, ErrorRecord* err);

// The digest routine of a secret sandwich: digest of length bytes, written
// into output.
using SandwichDigestFn = void (*)(const void* bytes, int length, ByteBuffer* output);

// SecretSandwich runs digest over secret || input || secret after resolving
// the key. Failures tag "_XXYYYA_EO__________": -2 extra 0 / 1 / 2 for a
// null input, output or digest, -4, -34 extra 1 when output stays empty.
void SecretSandwich(ByteBuffer* input, ByteBuffer* output, StoreQuery* query, ErrorRecord* err,
                    SandwichDigestFn digest);
void SecretSandwich(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                    ErrorRecord* err, SandwichDigestFn digest);

// The schemes of SignDispatcher; the key must already be resolved.
void SignValueWithSecret(ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                         ErrorRecord* err);
void SignParametersSso(ByteBuffer* parameters, ByteBuffer* output, StoreQuery* query,
                       ErrorRecord* err);
void SignSha1Sandwich(ByteBuffer* input, ByteBuffer* output, StoreQuery* query, ErrorRecord* err);
void SignValueWithSecret(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                         ErrorRecord* err);
void SignParametersSso(Runtime& runtime, ByteBuffer* parameters, ByteBuffer* output,
                       StoreQuery* query, ErrorRecord* err);
void SignSha1Sandwich(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                      ErrorRecord* err);

int SignDispatcher(ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                   ErrorRecord* err);  // slot 50
void SignMd5Sandwich(ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                     ErrorRecord* err);  // slot 73
void SignRequest(ByteBuffer* input, ByteBuffer* output, ByteBuffer* extra, StoreQuery* query,
                 ErrorRecord* err);  // slot 8
char* SignExternalRequest(ByteBuffer* parameters, ByteBuffer* data, StoreQuery* query,
                          ErrorRecord* err);  // slot 7
int SignDispatcher(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                   ErrorRecord* err);
void SignMd5Sandwich(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, StoreQuery* query,
                     ErrorRecord* err);
void SignRequest(Runtime& runtime, ByteBuffer* input, ByteBuffer* output, ByteBuffer* extra,
                 StoreQuery* query, ErrorRecord* err);
char* SignExternalRequest(Runtime& runtime, ByteBuffer* parameters, ByteBuffer* data,
                          StoreQuery* query, ErrorRecord* err);

}  // namespace vraxeg

#endif  // VRAXEG_STORE_SIGNING_H_
