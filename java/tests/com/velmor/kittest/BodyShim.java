package com.velmor.kittest;

/** The backend's opener of security-body tokens, for the JVM tests (body_test_shim.cc). */
final class BodyShim {
    /** Index of the first property field in the result of {@link #open}. */
    static final int PROPERTIES = 9;

    private BodyShim() {
    }

    static synchronized void load() {
        System.load(TestKit.required("vraxeg.test.shim"));
    }

    /**
     * Opens token with the key material the backend knows: {"ok", prefix,
     * available memory, total memory, volumes, usage words, reserved words,
     * media reserved hex, payload hex, fifteen property fields as hex}, or
     * {"error: ..."}.
     */
    static native String[] open(byte[] token, String imei, String imsi, String keyText, byte[] publicKey,
            byte[] secret, int suite);

    /**
     * The bytes of the body key that the suite's two layers take (the first
     * layer's key, then the second's) as the opener derives them from this
     * key material; null for an invalid suite.
     */
    static native byte[] layerKeys(String imei, String imsi, String keyText, byte[] publicKey, byte[] secret,
            int suite);

    /**
     * Whether libgcrypt refuses as weak the second layer's key that this key
     * material gives under suite (a DES, 3DES or Blowfish key).
     */
    static native boolean secondLayerKeyIsWeak(String imei, String imsi, String keyText, byte[] publicKey,
            byte[] secret, int suite);
}
