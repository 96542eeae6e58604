package com.velmor.securityjni.impl;

import com.velmor.securityjni.GlobalInit;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Typed values stored under text keys. The library encrypts them and keeps
 * the resulting texts through {@link #SetString} and {@link #GetString}.
 */
public class CImplDynamicData extends KitComponent {
    private final ConcurrentHashMap<String, String> texts = new ConcurrentHashMap<>();

    public CImplDynamicData(GlobalInit global) {
        super(global);
    }

    /** The text kept under key, or null when there is none. */
    public String GetString(String key) {
        return key == null ? null : texts.get(key);
    }

    /** Keeps value under key; a null value removes the key. */
    public void SetString(String key, String value) {
        if (key == null) {
            return;
        }
        if (value == null) {
            texts.remove(key);
        } else {
            texts.put(key, value);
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
