package com.velmor.kittest;

/** Test-only natives over the device routines and the security body (device_test_shim.cc). */
final class DeviceShim {
    private DeviceShim() {
    }

    static synchronized void load() {
        System.load(TestKit.required("vraxeg.test.shim"));
    }

    /** Points the native property layer at a file (null: no file). */
    static native void setSystemProperties(String path);

    static native byte[] propertySection();

    /** "<result> <suite> <prefix>" of readProtocolEntry from suite -1 and the prefix start. */
    static native String readProtocolEntry(Object entry, boolean cached, String start);

    static native boolean protocolEntryCached();

    static native void resetMethodRecords();

    static native int resolveMediaInfo();

    static native int resolveDeviceInfo();

    static native boolean mediaInfoHasClass();

    static native byte[] mediaRecord(Object context);

    static native byte[] deviceInfoSection(Object context);

    /** The fields of a sealed and opened body, one a line, or "error: ...". */
    static native String sealAndOpen(Object context, byte[] payload, int suite);
}
