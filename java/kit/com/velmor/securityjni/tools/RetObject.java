package com.velmor.securityjni.tools;

import java.nio.charset.StandardCharsets;

/** Result of the diagnostics: the bytes, or what failed and why. */
public class RetObject {
    public byte[] rightData;
    public byte[] functionName;
    public int errorCode;
    public int extraData;
    public int reservedData;

    public RetObject() {
    }

    public boolean isSuccess() {
        return errorCode == 0;
    }

    /** The failing routine's name, or null on success. */
    public String getFunctionName() {
        return functionName == null ? null : new String(functionName, StandardCharsets.UTF_8);
    }
}
