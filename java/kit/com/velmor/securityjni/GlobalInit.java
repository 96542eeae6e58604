package com.velmor.securityjni;

import android.content.ContextWrapper;

/**
 * The kit's entry: loads the native library and hands it the application's
 * context. The library calls {@link #InitData} back during its first
 * initialisation (through the kit components' {@code InitGlobalData}) and
 * asks this object for the device identifiers.
 */
public final class GlobalInit {
    /** Name of the native library as an app packs it. */
    public static final String LIBRARY_NAME = "VRAXeg-1.1.1";
    /** System property naming the library file; hosts set it, devices do not. */
    public static final String LIBRARY_PATH_PROPERTY = "com.velmor.securityjni.library";

    private static boolean libraryLoaded;

    private final ContextWrapper context;
    private volatile String imei;
    private volatile String imsi;

    public GlobalInit(ContextWrapper context) {
        if (context == null) {
            throw new IllegalArgumentException("context");
        }
        this.context = context;
    }

    /**
     * Loads the native library once per process: the file named by
     * {@link #LIBRARY_PATH_PROPERTY} when set, else {@link #LIBRARY_NAME}
     * from the app's native library directory.
     */
    public static synchronized void loadLibrary() {
        if (libraryLoaded) {
            return;
        }
        String path = System.getProperty(LIBRARY_PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary(LIBRARY_NAME);
        }
        libraryLoaded = true;
    }

    public ContextWrapper getContext() {
        return context;
    }

    /**
     * Sets the identifiers the library records at initialisation. Apps that
     * may read them pass them here; otherwise they stay unknown (null).
     */
    public void setDeviceIds(String imei, String imsi) {
        this.imei = imei;
        this.imsi = imsi;
    }

    /** Passes the application's context to the library. */
    public void InitGlobalData() {
        InitData(context);
    }

    /** Records the package information and the application context. */
    public native void InitData(ContextWrapper context);

    /** The device identifier, or null when unknown. */
    public String GetImeiPR(ContextWrapper context) {
        return imei;
    }

    /** The subscriber identifier, or null when unknown. */
    public String GetImsiPR(ContextWrapper context) {
        return imsi;
    }
}
