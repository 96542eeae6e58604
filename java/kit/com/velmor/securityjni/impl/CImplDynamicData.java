package com.velmor.securityjni.impl;

import android.content.Context;
import android.content.SharedPreferences;
import com.velmor.securityjni.GlobalInit;

/**
 * Typed values stored under text keys. The library encrypts them and keeps
 * the resulting texts through {@link #SetString} and {@link #GetString},
 * which hold them in the app's private preferences {@link #PREFERENCES_NAME}:
 * every instance of the process shares them, and they outlive the process.
 */
public class CImplDynamicData extends KitComponent {
    /** Name of the app's preferences that hold the encrypted texts. */
    public static final String PREFERENCES_NAME = "com.velmor.securityjni.dynamic";

    private volatile SharedPreferences preferences;

    public CImplDynamicData(GlobalInit global) {
        super(global);
    }

    private SharedPreferences preferences() {
        SharedPreferences p = preferences;
        if (p == null) {
            p = global.getContext().getSharedPreferences(PREFERENCES_NAME, Context.MODE_PRIVATE);
            preferences = p;
        }
        return p;
    }

    /** The text kept under key, or null when there is none. */
    public String GetString(String key) {
        return key == null ? null : preferences().getString(key, null);
    }

    /**
     * Keeps value under key, written through before it returns; a null value
     * removes the key. A failed write throws, so the caller of the put sees it.
     */
    public void SetString(String key, String value) {
        if (key == null) {
            return;
        }
        if (!preferences().edit().putString(key, value).commit()) {
            throw new IllegalStateException("preferences " + PREFERENCES_NAME + " not written");
        }
    }

    public native int putStringNative(String key, String value) throws Exception;

    public native int putIntNative(String key, int value) throws Exception;

    public native int putFloatNative(String key, float value) throws Exception;

    public native int putBooleanNative(String key, boolean value) throws Exception;

    public native int putLongNative(String key, long value) throws Exception;

    public native int putByteArrayNative(String key, byte[] value) throws Exception;

    public native byte[] getStringByte(String key) throws Exception;

    public native int getIntNative(String key) throws Exception;

    public native float getFloatNative(String key) throws Exception;

    public native long getLongNative(String key) throws Exception;

    public native boolean getBooleanNative(String key) throws Exception;

    public native byte[] getByteArrayNative(String key) throws Exception;
}
