package com.velmor.kittest;

/** Test-only natives that drive the bridge's C routines (kit_test_shim.cc). */
final class NativeShim {
    private NativeShim() {
    }

    static synchronized void load() {
        System.load(TestKit.required("vraxeg.test.shim"));
    }

    static native String textToJavaString(byte[] text);

    static native byte[] javaStringToText(String s);

    static native byte[] appendJavaString(String s);

    static native byte[] appendJavaBytes(byte[] bytes);

    static native byte[] javaBytesToByteBuffer(byte[] bytes);

    static native byte[] byteBufferToJavaBytes(byte[] content, boolean nullObject, boolean nullBuffer);

    static native byte[] textToJavaBytes(byte[] text, boolean nullObject);

    static native Object makeRetObject(String tag, int code, int extra, int preserve, byte[] bytes,
            boolean nullRecord);

    static native String joinKeyText(String s, byte[] text, boolean nullEnv, boolean nullObject);

    static native String fetchDeviceIds(Object object, Object context, boolean plain);

    static native int callStaticInt(Class<?> c, String name, String signature, Object arg, boolean withArg);

    static native Object callStaticObject(Class<?> c, String name, String signature, Object arg,
            boolean withArg);

    static native int callStaticWithNulls(Class<?> c);

    static native void resetJniCache();

    static native void loadJniCache();

    static native String fillQuery(Object dataContext, boolean full);

    static native String fillExtDataTwice(byte[] first, byte[] second);

    static native boolean protocalEntryReady();

    static native int ceProcess(Throwable pending, boolean withCallback);

    static native int ceProcessThrowNew(byte[] tag, int code, int extra, int preserve, boolean nullRecord);

    static native void reportToJava(String tag, int code, int extra, int preserve);

    static native int onLoad();

    static native void onUnload();

    static native boolean installCrashHandlers(String libraryPath);

    static native void uncheckedCalls();
}
