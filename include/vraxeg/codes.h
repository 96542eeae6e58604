/* The failure codes and tags of the ErrorRecord, each named once with its
 * meaning: what a co-loaded component tests a record against, and what an
 * application developer reads in an exception text
 * "functionName:<tag>:errorCode:<code>:extraData:<extra>:preserve:<p>".
 * docs/error-codes.md and `vraxeg-tool explain` are generated from these
 * tables. */
#ifndef VRAXEG_CODES_H_
#define VRAXEG_CODES_H_

/* The tags of the checks that initialisation recognises by name. */
#define VO_APP_CHECK_TAG "AppSignatureCheck"
/* The text is a macro, not only a table entry, because the VO_TAGS row kPackageIntegrityTag takes
   its string from here: a test by name and the table then use the same literal, and an edit here
   changes both. A record holds this text as its tag, so a component that compares tags must be
   built with the same spelling. Keep it within the 47 characters that VO_TAGS promises; it has 21
   now. The rule behind the tag, no two entries of one name, is the one whose breach
   VO_PACKAGE_DUPLICATE_ENTRY (-90) describes. */
#define VO_PACKAGE_INTEGRITY_TAG "CheckPackageIntegrity"
/* Shared in the same way with the VO_TAGS row kPackageSignerTag, and 18 characters long. The text
   must stay different from the other tags, since a tag can decide which meaning a code has, as
   VO_CODE_TAGS shows for -15 and -25. Being a plain string literal, it can be used wherever the
   preprocessor or an initialiser needs a constant text, which is what lets the table take it as an
   argument. */
#define VO_PACKAGE_SIGNER_TAG "CheckPackageSigner"

/* VO_CODES(X) calls X(name, value, meaning, what to do) once per code.
 * meaning says what happened and then, after "; ", what extra and preserve
 * hold when they hold anything. A value that means different things under
 * different tags has one name per meaning; VO_CODE_TAGS says which tags
 * each of those names belongs to.
 * Codes 1 to 1024 are the steps of routines that drive Java objects (the
 * asset image reader, the Java-backed key source, whose code is the status
 * word of the steps that failed); the others are negative. */
#define VO_CODES(X)                                                                                \
  X(VO_CHECK_NOT_RUN, -1, "the application-signature check has no result: it never ran",           \
    "should not happen once the library has initialised; report it with the library version")      \
  X(VO_NULL_ARGUMENT, -2,                                                                          \
    "a required argument is missing (null, empty or out of range); extra says which one",          \
    "pass every argument the method documents: no null String, array or DataContext, no empty "    \
    "key text (under __JIa__: a component initialised the library without a JNI environment)")     \
  X(VO_NO_MEMORY, -4,                                                                              \
    "memory could not be allocated, or a size read from the input is too large to allocate; "      \
    "extra says which buffer",                                                                     \
    "the device is short of memory or the input is far too large: retry with less data")           \
  X(VO_IMAGE_TRUNCATED, -15, "the image ends before its payload does",                             \
    "the image is cut short: pack it again (vraxeg-tool pack) and rebuild the package")            \
  X(VO_SIGNING_BLOCK_UNREADABLE, -15,                                                              \
    "the package's signature block (*.RSA) reads no bytes, or more than its entry claims; extra "  \
    "is libzip's code (21, inconsistent, for the latter), preserve errno",                         \
    "the package file is damaged: rebuild and sign it again")                                      \
  X(VO_PACKAGE_NOT_OPENED, -22,                                                                    \
    "the package cannot be opened as a zip; extra is libzip's code, preserve errno (+10000 when "  \
    "the image was being read)",                                                                   \
    "the package file is damaged or not a zip archive: rebuild and sign it again")                 \
  X(VO_PACKAGE_ENTRY_NAMELESS, -23,                                                                \
    "an entry of the package has no name; extra and preserve are libzip's and the system's codes", \
    "the package file is damaged: rebuild and sign it again")                                      \
  X(VO_SIGNING_BLOCK_NOT_OPENED, -24,                                                              \
    "the package's signature block (*.RSA) cannot be opened; extra is libzip's code, preserve "    \
    "errno",                                                                                       \
    "the package file is damaged: rebuild and sign it again")                                      \
  X(VO_IMAGE_ENTRY_MISSING, -25,                                                                   \
    "the package holds no image entry res/drawable/qz_11.jpg; extra is libzip's code, preserve "   \
    "the number of entries + 10000",                                                               \
    "add the image that vraxeg-tool pack wrote to the package as res/drawable/qz_11.jpg (or "      \
    "assets/qz_11.jpg) and check the package with vraxeg-tool check")                              \
  X(VO_IMAGE_FILE_UNREADABLE, -25,                                                                 \
    "the image file copy cannot be opened; extra is errno, preserve the reader kind",              \
    "nothing to do when the packaged image serves; the copy is only a fallback")                   \
  X(VO_NO_PACKAGE_PATH, -26, "the path of the application package is not known",                   \
    "the package information was not recorded: let GlobalInit.InitData receive the application "   \
    "context before the first native call")                                                        \
  X(VO_TEXT_NOT_MADE, -27, "a text could not be made from a buffer (short of memory)",             \
    "retry; the device is short of memory")                                                        \
  X(VO_PROVIDER_NO_BLOCK, -28,                                                                     \
    "the package's signature block could not be read, and nothing said why",                       \
    "check the package with vraxeg-tool check; report it if the package is sound")                 \
  X(VO_PROVIDER_NO_CERTIFICATES, -29, "the package's signature block holds no certificates",       \
    "sign the package again with apksigner; check it with vraxeg-tool check")                      \
  X(VO_PROVIDER_KEY_REFUSED, -30,                                                                  \
    "the certificate holds no key the key cache takes (none, or one of 384 bytes or more)",        \
    "sign with an RSA key of at most 2048 bits")                                                   \
  X(VO_NO_STORAGE_OPERATION, -31, "the preferences object has no SetString or GetString method",   \
    "keep the kit's Java classes and their methods (code shrinking keep rules)")                   \
  X(VO_NO_STORAGE, -32, "the preferences object's class cannot be obtained",                       \
    "keep the kit's Java classes (code shrinking keep rules)")                                     \
  X(VO_JAVA_TEXT_UNREADABLE, -33,                                                                  \
    "a Java String (an argument or a stored value) is null, empty or its characters cannot be "    \
    "read",                                                                                        \
    "pass a non-empty String; a stored value that cannot be read is put again")                    \
  X(VO_DIGEST_NOT_MADE, -34,                                                                       \
    "a digest or its hex text could not be made (under _SCD_a_2AS_: the package has no public "    \
    "key)",                                                                                        \
    "retry; under _SCD_a_2AS_ see why the public key is missing (vraxeg-tool check)")              \
  X(VO_JAVA_BYTES_UNREADABLE, -41, "a Java byte array argument cannot be read",                    \
    "pass the array itself, not a released or foreign one; retry when short of memory")            \
  X(VO_RESULT_ARRAY_NOT_MADE, -42, "the Java byte array of the result cannot be made",             \
    "the JVM is short of memory: retry")                                                           \
  X(VO_STRING_ARRAY_NOT_MADE, -43, "the Java byte array of the stored String cannot be made",      \
    "the JVM is short of memory: retry")                                                           \
  X(VO_JAVA_STRING_NOT_MADE, -44, "a Java String cannot be made (or handed to the storage)",       \
    "the JVM is short of memory: retry")                                                           \
  X(VO_BASE64_FAILED, -45, "the Base64 text could not be made or read",                            \
    "decrypt only what the kit encrypted, unchanged")                                              \
  X(VO_ITEM_EMPTY, -46, "a stored record decodes to nothing",                                      \
    "the image was packed for another certificate (or under another profile): pack it for the "    \
    "package's signing certificate")                                                               \
  X(VO_TEST_NO_PUBLIC_KEY, -47, "the diagnostic found no public key of the package",               \
    "see why with vraxeg-tool check")                                                              \
  X(VO_NO_KEY_LOADER, -49, "the public-key cache has no routine to load its key",                  \
    "a co-loaded component replaced the cache's loader with null: restore it")                     \
  X(VO_SIGNING_BLOCK_STAT_FAILED, -51,                                                             \
    "the package's signature block (*.RSA) cannot be examined; extra and preserve are libzip's "   \
    "and the system's codes",                                                                      \
    "the package file is damaged: rebuild and sign it again")                                      \
  X(VO_FILE_NOT_FOUND, -52, "a file cannot be examined (stat fails); extra is errno",              \
    "check that the package (or the image copy) exists at its path")                               \
  X(VO_FILE_NOT_WORLD_READABLE, -53,                                                               \
    "a file is not readable by other users, as an installed package always is; extra is its "      \
    "mode",                                                                                        \
    "make the file readable by all (chmod a+r)")                                                   \
  X(VO_NO_SIGNATURE_BLOCK, -57, "the package holds no signature block (*.RSA)",                    \
    "sign the package with a v1 signature, or with v2/v3 (the library then takes the signer "      \
    "the platform verified)")                                                                      \
  X(VO_CHUNK_TOO_SMALL, -58,                                                                       \
    "an image reader was handed a chunk without room for the bytes asked; extra is length + "      \
    "count, preserve the capacity",                                                                \
    "a replaced image reader or source broke the reader contract: fix it")                         \
  X(VO_WRONG_READER_KIND, -59, "an image reader was opened as another kind of reader",             \
    "arm the image source (__SI_i__) with the initialiser of the reader kind it reads")            \
  X(VO_ASSET_NOT_OPENED, -61, "the asset qz_11.jpg cannot be opened (the AssetManager threw)",     \
    "nothing to do when the packaged image serves; otherwise add assets/qz_11.jpg")                \
  X(VO_PACKAGE_DUPLICATE_ENTRY, -90,                                                               \
    "the package holds two entries of the same name; extra and preserve are the later and the "    \
    "earlier entry's index",                                                                       \
    "a second image or signature block hides behind a duplicate name: build the package again "    \
    "from clean sources")                                                                          \
  X(VO_PACKAGE_RESIGNED, -91,                                                                      \
    "the package was re-signed: its v1 block's certificate is not the one the platform verifies "  \
    "(another key signed it while keeping the original v1 block); extra is the verified "          \
    "signer's scheme (2, 3, 31)",                                                                  \
    "sign the package with the key the image was packed for, and strip the old v1 block "          \
    "(apksigner sign)")                                                                            \
  X(VO_SIGNING_BLOCK_DAMAGED, -92,                                                                 \
    "the package's APK signing block is damaged; extra says where: 1 end record, 2 central "       \
    "directory bounds, 3 block size, 4 pairs, 5 scheme block, 6 no signer, 7 read",                \
    "sign the package again with apksigner")                                                       \
  X(VO_PACKAGE_SIGNER_NOT_RSA, -93,                                                                \
    "the package's verified signer's key is not RSA; extra is the scheme it was taken from (2, "   \
    "3, 31)",                                                                                      \
    "sign with an RSA key: the store binds only to one")                                           \
  X(VO_PACKAGE_NO_VERIFIED_SIGNER, -94,                                                            \
    "none of the package's v3 signers covers the device's SDK level; extra is the level",          \
    "sign with a v3 signer (or a v2 one) for every SDK level the app supports")                    \
  X(VO_RECORD_NO_SEPARATOR, -104, "a decoded record holds no '='",                                 \
    "the image was packed for another certificate (or under another profile): pack it for the "    \
    "package's signing certificate")                                                               \
  X(VO_ITEM_NO_PUBLIC_KEY, -106, "a record could not be decoded: there is no public key",          \
    "see why the public key is missing with vraxeg-tool check")                                    \
  X(VO_ITEM_NO_KEY, -107, "a record could not be decoded: the public key is empty",                \
    "see why the public key is missing with vraxeg-tool check")                                    \
  X(VO_ITEM_KEY_REFUSED, -109, "the record cipher refused its key; extra is the cipher's code",    \
    "report it with the library version")                                                          \
  X(VO_NO_EXTRA_DATA_NAME, -110, "the extra-data name is missing or cannot be read",               \
    "pass the name of an extraData entry of the configuration")                                    \
  X(VO_NO_RECORD, -111, "the store holds nothing under this key",                                  \
    "add the application key, ttid, MMPid or extraData entry to the configuration and pack the "   \
    "image again; application keys are numbered from 0")                                           \
  X(VO_EXTRA_DATA_REFUSED, -112, "\"AppSecret\" is never handed out as extra data",                \
    "use the signing and encryption methods, which use the secrets without revealing them")        \
  X(VO_IMAGE_NOT_PACKED, -113,                                                                     \
    "the image does not begin with \"PNG\": it was not made by the packing tool",                  \
    "put the image that vraxeg-tool pack wrote into the package, unchanged (no image "             \
    "optimiser)")                                                                                  \
  X(VO_IMAGE_NO_RECORDS, -114,                                                                     \
    "the image holds no payload: it was not made by the packing tool (or under another profile)",  \
    "pack the image with vraxeg-tool pack, built with the library's profile")                      \
  X(VO_IMAGE_NO_SECRETS, -115, "the image holds no secrets",                                       \
    "give every application key its secret in the configuration and pack again")                   \
  X(VO_IMAGE_NO_READER, -116, "the image source has no reader to read the image with",             \
    "a co-loaded component armed the image source without an initialiser: pass one to __SI_i__")   \
  X(VO_IMAGE_TOO_LARGE, -117,                                                                      \
    "the image's payload runs past 64 KiB, more than the store can hold: no packing tool made it " \
    "(a damaged or hostile package); extra is the chunks read",                                    \
    "pack the image with vraxeg-tool pack and put it into the package unchanged")                  \
  X(VO_APP_CHECK_NO_PUBLIC_KEY, -120,                                                              \
    "the application-signature check found no public key of the package; extra is the key "        \
    "source's code (0 when it simply had none)",                                                   \
    "explain the extra code; vraxeg-tool check names the signer the library binds to")             \
  X(VO_APP_CHECK_NO_RECORD, -121,                                                                  \
    "the application-signature check found no check record in the store; extra is the store's "    \
    "code (-111: no record)",                                                                      \
    "explain the extra code; pack the image again with vraxeg-tool pack")                          \
  X(VO_APP_CHECK_MISMATCH, -122,                                                                   \
    "the store's check record is not the digest of this package's key: the image was packed for "  \
    "another signer; extra is the record's length",                                                \
    "pack the image for the certificate the package is signed with (vraxeg-tool check shows it)")  \
  X(VO_INT_TEXT_NOT_MADE, -201, "the text of the int value cannot be made",                        \
    "retry; the device is short of memory")                                                        \
  X(VO_FLOAT_TEXT_NOT_MADE, -202, "the text of the float value cannot be made",                    \
    "retry; the device is short of memory")                                                        \
  X(VO_LONG_TEXT_NOT_MADE, -203, "the text of the long value cannot be made",                      \
    "retry; the device is short of memory")                                                        \
  X(VO_NO_VALUE_TEXT, -205, "the dynamic store gave no value text",                                \
    "put the value before getting it")                                                             \
  X(VO_VALUE_EMPTY, -206, "the stored value decrypts to nothing", "put the value again")           \
  X(VO_BOOLEAN_TEXT_INVALID, -207, "the stored boolean starts with neither '1' nor '0'",           \
    "the value was not written by putBooleanNative: put it again")                                 \
  X(VO_BYTE_ARRAY_TEXT_INVALID, -208, "the stored byte array is not hex text",                     \
    "the value was not written by putByteArrayNative: put it again")                               \
  X(VO_NO_STORAGE_KEY, -209, "the storage key cannot be made from the key and the type",           \
    "pass a non-null key String; retry when short of memory")                                      \
  X(VO_NO_DEVICE_IDS, -210,                                                                        \
    "the device texts (IMEI, IMSI) the values are encrypted under are empty",                      \
    "let GlobalInit.InitData receive the application context before the first dynamic-store "      \
    "call")                                                                                        \
  X(VO_NO_STORED_VALUE, -212,                                                                      \
    "nothing is stored under this key (or the storage could not read it)",                         \
    "put the value before getting it")                                                             \
  X(VO_NO_DERIVED_KEY, -213, "no key could be derived to encrypt or decrypt the value",            \
    "see the derived key's own failure; a co-loaded component may have emptied the slot")          \
  X(VO_DERIVED_KEY_NO_MATERIAL, -214, "the derived key's material cannot be made",                 \
    "retry; the device texts may be missing")                                                      \
  X(VO_DERIVED_KEY_NO_PUBLIC_KEY, -215, "the derived key needs the package's public key: none",    \
    "see why the public key is missing with vraxeg-tool check")                                    \
  X(VO_DERIVED_KEY_NO_TEXT, -216, "the derived key's text cannot be made",                         \
    "retry; the device is short of memory")                                                        \
  X(VO_NO_SIGNATURE_TEXT, -301, "the request signature came out empty",                            \
    "check the parameters against the signing method's documentation")                             \
  X(VO_NO_SECRET, -302, "the store holds no secret for this application key",                      \
    "give the application key its secret in the configuration and pack again")                     \
  X(VO_NO_APP_KEY, -303, "the store holds no application key of this index",                       \
    "use the index of an application key of the configuration (from 0)")                           \
  X(VO_SIGNATURE_EMPTY, -304,                                                                      \
    "the signature is empty (no signing scheme of this category and type)",                        \
    "set the DataContext's category and type to a scheme the kit signs with")                      \
  X(VO_MIXED_INTERLEAVE_FAILED, -401, "the check signature's keyed text cannot be made",           \
    "retry; the device is short of memory")                                                        \
  X(VO_JAVA_NO_CLASS, 1, "a Java class was not found",                                             \
    "keep the kit's Java classes (code shrinking keep rules)")                                     \
  X(VO_JAVA_NO_METHOD, 2, "a Java method was not found",                                           \
    "keep the kit's Java classes and their methods (code shrinking keep rules)")                   \
  X(VO_JAVA_NO_OBJECT, 4, "a Java object could not be constructed",                                \
    "the JVM is short of memory, or threw: see the log")                                           \
  X(VO_JAVA_NULL_RESULT, 8, "a Java call returned null",                                           \
    "check that GlobalInit.InitData receives the application context")                             \
  X(VO_JAVA_NO_OBJECT_CLASS, 16, "the class of a Java object could not be obtained",               \
    "check that GlobalInit.InitData receives the application context")                             \
  X(VO_JAVA_NO_FIELD, 32, "the package's signatures cannot be asked for (no field or flag)",       \
    "report the device and its Android version")                                                   \
  X(VO_JAVA_NO_SUPERCLASS, 64, "the application context's class has no superclass",                \
    "pass the application context itself to GlobalInit.InitData")                                  \
  X(VO_JAVA_NULL_SIGNATURES, 128, "the package manager returned no signatures",                    \
    "sign the package")                                                                            \
  X(VO_JAVA_NO_SIGNATURE, 256, "the package has no signature", "sign the package")                 \
  X(VO_JAVA_NULL_FIRST_SIGNATURE, 512, "the package's first signature is null",                    \
    "sign the package")                                                                            \
  X(VO_JAVA_NO_ARRAY, 1024, "a Java byte array could not be made",                                 \
    "the JVM is short of memory: retry")

/* Every code as a constant of its name. */
enum VoCode {
/* Takes all four columns of a VO_CODES row but uses only the first two, so the meaning and advice
   texts add nothing to the enum. The row X(VO_NO_MEMORY, -4, ...) becomes VO_NO_MEMORY = (-4),
   with its comma, and the comma after the last row is allowed in an enumerator list since C99 and
   C++11. The parentheses keep a value written as an expression in one piece. A column added to
   VO_CODES needs a parameter here and in every other macro passed to it, or the expansion does not
   compile. */
#define VO_CODE_ENUMERATOR_(name, value, meaning, action) name = (value),
  /* Each row carries its own value, so rows can be moved or inserted without renumbering the
     others. Names must be unique, values need not be: VO_IMAGE_TRUNCATED and
     VO_SIGNING_BLOCK_UNREADABLE are both -15, and two names are -25, so a switch cannot have both
     names of a pair as case labels and needs the tag to tell them apart. The positive codes are
     single bits from 1 to 1024. A status word with several failed steps, such as 2 + 8 = 10,
     equals no enumerator and has to be tested bit by bit. */
  VO_CODES(VO_CODE_ENUMERATOR_)
#undef VO_CODE_ENUMERATOR_
};

/* VO_CODE_TAGS(X) calls X(code name, tag name) for each name of a shared
 * value: the tag under which it has that meaning. */
#define VO_CODE_TAGS(X)                            \
  X(VO_IMAGE_TRUNCATED, kImageChunksTag)           \
  X(VO_SIGNING_BLOCK_UNREADABLE, kSigningBlockTag) \
  X(VO_IMAGE_ENTRY_MISSING, kZipOpenTag)           \
  X(VO_IMAGE_FILE_UNREADABLE, kFileOpenTag)

/* VO_CODES_WITH_CODE_EXTRA(X) calls X(code name) for the codes whose extra
 * is the code of the failure behind them. */
#define VO_CODES_WITH_CODE_EXTRA(X) \
  X(VO_APP_CHECK_NO_PUBLIC_KEY)     \
  X(VO_APP_CHECK_NO_RECORD)

/* VO_TAGS(X) calls X(name, text, meaning) once per tag: the routine or
 * stage a failure names, or whose entry tag ("T-" and the start of the
 * text) a record holds. Every text is at most 47 characters. */
#define VO_TAGS(X)                                                                                 \
  X(kEnsureInitialisedTag, "__JIa__",                                                              \
    "EnsureInitialised, which every native method runs first; its entry tag T-__JIa stays with "   \
    "the replayed result of the application-signature check")                                      \
  X(kInitCallbackTag, "InitDataProc",                                                              \
    "the initialisation's Java callback: InitGlobalData handing the context to "                   \
    "GlobalInit.InitData")                                                                         \
  X(kInitStoreTag, "InitStaticDataModule",                                                         \
    "the initialisation's load of the public key and the store")                                   \
  X(kCheckFileStateTag, "CheckFileState",                                                          \
    "the initialisation looking for the image file copy to fall back on")                          \
  X(kAppCheckTag, VO_APP_CHECK_TAG,                                                                \
    "the application-signature check, whose result every later native call replays")               \
  X(kJoinKeyTextTag, "__JIb__", "the dynamic store's storage key, made as a Java String")          \
  X(kReflectionKeyProviderTag, "ReflectGetCertParser",                                             \
    "the Java-backed public-key source (the PackageManager's signatures), the fallback when the "  \
    "package's signature block cannot be read")                                                    \
  X(kAssetManagerTag, "GetGlobalAssertManager", "the asset image reader getting the AssetManager") \
  X(kAssetOpenTag, "ReflectAssertOpen", "the asset image reader opening the asset qz_11.jpg")      \
  X(kAssetReadTag, "ReflectAssertRead", "the asset image reader reading a chunk")                  \
  X(kAssetCloseTag, "ReflectAssertClose", "the asset image reader closing the asset")              \
  X(kCheckSignatureTag, "_CF_200_V_", "CImplSecurityCheck.getCheckSignatureNative")                \
  X(kExtraDataByteTag, "NN_SD_qs_", "CImplStaticData.getExtraDataByte")                            \
  X(kSignNativeTag, "_XX_220_V_", "CImplSecretUtil.getSignNative")                                 \
  X(kZubTokenTag, "_XX_221_V_", "CImplSecretUtil.getZubToken")                                     \
  X(kZubSignTag, "_XX_222_V_", "CImplSecretUtil.getZubSignByte")                                   \
  X(kExternalSignTag, "getExternalSignNative", "CImplSecretUtil.getExternalSignByte")              \
  X(kSecretCryptTag, "NativeDeEnTool", "CImplUtilKQ.PutN and GetN")                                \
  X(kSecurityTokenTag, "getSecBodyDataNative", "CImplSecurityBody.getSecBodyDataNative")           \
  X(kSecBodyKeyTag, "GetSecBodyKey", "the security body's key (an entry tag)")                     \
  X(kTestPublicKeyTag, "STTT_PPP_PS__", "SecurityTestCode.getPublicKeyParse")                      \
  X(kTestCheckRecordTag, "STTT_PPP_XY__", "SecurityTestCode.getPublicKeyStatic")                   \
  X(kDynamicPutTag, "_XX_AAA_E_DDsc45df_",                                                         \
    "the dynamic store's put: storage key, device texts, encryption")                              \
  X(kDynamicPutCallTag, "_XX_AAA_C_DDsc45df_", "the dynamic store's call of SetString")            \
  X(kDynamicGetTag, "_XX_AAA_F_DDsc45df_",                                                         \
    "the dynamic store's get: storage key, device texts, decryption")                              \
  X(kDynamicGetCallTag, "_XX_AAA_D_DDsc45df_", "the dynamic store's call of GetString")            \
  X(kPutStringTag, "_XX_AAA_Q_DDsc45df_", "CImplDynamicData.putStringNative")                      \
  X(kPutIntTag, "_XX_AAA_R_DDsc45df_", "CImplDynamicData.putIntNative")                            \
  X(kPutFloatTag, "_XX_AAA_S_DDsc45df_", "CImplDynamicData.putFloatNative")                        \
  X(kPutLongTag, "_XX_AAA_U_DDsc45df_", "CImplDynamicData.putLongNative")                          \
  X(kPutByteArrayTag, "_XX_AAA_V_DDsc45df_", "CImplDynamicData.putByteArrayNative")                \
  X(kGetStringTag, "_XX_AAA_W_DDsc45df_", "CImplDynamicData.getStringByte")                        \
  X(kGetIntTag, "_XX_AAA_X_DDsc45df_", "CImplDynamicData.getIntNative")                            \
  X(kGetFloatTag, "_XX_AAA_Y_DDsc45df_", "CImplDynamicData.getFloatNative")                        \
  X(kGetLongTag, "_XX_AAA_Z_DDsc45df_", "CImplDynamicData.getLongNative")                          \
  X(kGetBooleanTag, "_XX_AAA_A_DDsc45df_", "CImplDynamicData.getBooleanNative")                    \
  X(kGetByteArrayTag, "_XX_AAA_B_DDsc45df_", "CImplDynamicData.getByteArrayNative")                \
  X(kZipOpenEntryTag, "_SPg__", "the package entry reader's open (an entry tag)")                  \
  X(kZipReadEntryTag, "_SPh__", "the package entry reader's read (an entry tag)")                  \
  X(kZipOpenTag, "ZipArchiveFileOpenERR",                                                          \
    "the package entry reader opening res/drawable/qz_11.jpg in the application package")          \
  X(kZipReadTag, "ZipArchiveFileReadERR", "the package entry reader reading a chunk")              \
  X(kZipSizeTag, "ZipArchiveFileSizeERR", "the package entry reader's size (an entry tag)")        \
  X(kFileOpenTag, "FileOpenERR",                                                                   \
    "the file image reader opening the image copy seb/qz_11.jpg in the app's data directory")      \
  X(kFileReadTag, "FileReadERR", "the file image reader reading a chunk")                          \
  X(kMemoryOpenTag, "MemoryOpenERR", "the in-memory image reader of the tool and tests opening")   \
  X(kMemoryReadTag, "MemoryReadERR", "the in-memory image reader of the tool and tests reading")   \
  X(kPackagePathTag, "_ZI_pe__", "ReadSigningBlock finding the package file")                      \
  X(kSigningBlockTag, "_ZI_pf__",                                                                  \
    "ReadSigningBlock reading the package's signature block (*.RSA)")                              \
  X(kPackageIntegrityTag, VO_PACKAGE_INTEGRITY_TAG,                                                \
    "the package integrity check: no two entries of one name")                                     \
  X(kPackageSignerTag, VO_PACKAGE_SIGNER_TAG,                                                      \
    "the package's signer check: the store binds only to a key the platform verified")             \
  X(kCheckFileReadableTag, "_D_E_VIdy_2c_nFo_",                                                    \
    "the file-state check: the file exists and others may read it")                                \
  X(kImageChunksTag, "_SPm__", "the store load reading the image chunk by chunk")                  \
  X(kStoreLoadTag, "_NS_Pm_0_", "the store load splitting the payload into records and secrets")   \
  X(kStoreItemTag, "_NS_Pk_0_", "the store load keeping one decoded record")                       \
  X(kItemDecoderTag, "_NS_Pc_0_",                                                                  \
    "ItemDecoder, decoding a stored record or secret with the key of the package's certificate")   \
  X(kRecordLookupTag, "_NS_Pb_0_", "a store lookup (the first one loads the store)")               \
  X(kGetAppKeyTag, "_NS_Pd_0_", "GetAppKey, an application key by index")                          \
  X(kGetTtidTag, "_NS_Pf_0_", "GetTtid")                                                           \
  X(kGetMMPidTag, "_NS_Pg_0_", "GetMMPid")                                                         \
  X(kGetExtraDataTag, "_NS_Ph_0_", "GetExtraData, an extra-data entry by name")                    \
  X(kGetCheckRecordTag, "_NS_Pi_0_",                                                               \
    "GetCheckRecord, the record of the application-signature check")                               \
  X(kGetSecretTag, "_NS_Pj_0_", "GetSecret, the secret of an application key")                     \
  X(kFindKeyIndexTag, "_NS_Pe_0_", "FindKeyIndex, the index of an application key text")           \
  X(kGetPublicKeyTag, "__SI_b__", "GetPublicKey, the public-key cache")                            \
  X(kLoadPublicKeyTag, "__SI_f__", "the public-key cache loading its key")                         \
  X(kCertificateKeyProviderTag, "_t_Y_3__",                                                        \
    "the package's own key source: the v1 signature block, or the v2/v3 signer")                   \
  X(kPubKeyModuleInitTag, "PubKeyModuleInit",                                                      \
    "the initialisation's load of the public key (an entry tag)")                                  \
  X(kSignMixedTag, "_SCD_a_2AS_", "SignMixed (getCheckSignatureNative): arguments and keys")       \
  X(kSignMixedSpreadTag, "_SCD_b_2AS_", "SignMixed: spreading the input into the key text")        \
  X(kSignMixedFoldTag, "_SCD_c_2AS_", "SignMixed: folding the mix (an entry tag)")                 \
  X(kSignMixedPatternTag, "_SCD_d_2AS_", "SignMixed: the pattern step (an entry tag)")             \
  X(kSignMixedMixTag, "_SCD_e_2AS_", "SignMixed: mixing and digesting")                            \
  X(kSignMixedKeyTag, "_SCD_f_2AS_", "SignMixed: the keyed text and its digest")                   \
  X(kSignDispatcherTag, "_XWQX_232_ZXFASDDAASFWE_", "SignDispatcher (getExternalSignByte)")        \
  X(kSignValueTag, "_XWQX_233_ZXFASDDAASFWE_", "the value-with-secret signing scheme")             \
  X(kSignSsoTag, "_XWQX_234_ZXFASDDAASFWE_", "the SSO parameters signing scheme")                  \
  X(kSecretSandwichTag, "_XXYYYA_EO__________", "SignMd5Sandwich and the SHA-1 sandwich scheme")   \
  X(kSignRequestTag, "_XXYYYA_DO__________", "SignRequest (getZubToken)")                          \
  X(kSignExternalRequestTag, "_XXYYYA_CO__________", "SignExternalRequest (getSignNative)")        \
  X(kDerivedKeyTag, "_X_XX_32_", "the derived key of the dynamic store")                           \
  X(kDerivedEncryptTag, "_X_AA_32_", "encryption under the derived key")                           \
  X(kDerivedDecryptTag, "_X_YY_32_", "decryption under the derived key")

#endif /* VRAXEG_CODES_H_ */
