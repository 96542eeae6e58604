package com.velmor.kittest;

import org.junit.Test;

/**
 * Not a test of the kit: it misuses JNI on purpose, and CTest expects its
 * JVM run to be failed by the -Xcheck:jni warning check.
 */
public class JniWarningProbe {
    @Test
    public void uncheckedCallsAreReported() {
        NativeShim.load();
        NativeShim.uncheckedCalls();
    }
}
