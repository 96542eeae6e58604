package com.velmor.kittest;

import com.velmor.securityjni.tools.DataContext;

/**
 * The least a native getZubSignByte can cost (java/bench/native/jni_floor.cc):
 * the same JNI crossings and digest with the secret in the clear and no
 * store. Loaded from the path in the system property vraxeg.bench.floor.
 */
final class JniFloor {
    private JniFloor() {
    }

    static boolean load(byte[] secret) {
        String path = System.getProperty("vraxeg.bench.floor");
        if (path == null) {
            return false;
        }
        System.load(path);
        setUp(secret, DataContext.class);
        return true;
    }

    private static native void setUp(byte[] secret, Class<?> dataContext);

    static native byte[] sign(byte[] data, DataContext context);
}
