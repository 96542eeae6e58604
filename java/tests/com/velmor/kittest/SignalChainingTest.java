package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assume.assumeTrue;

import com.velmor.securityjni.GlobalInit;
import org.junit.Test;

/**
 * The library's crash handlers and the JVM share SIGSEGV: with libjsig.so
 * preloaded, the JVM keeps turning its own faults into
 * NullPointerExceptions after the handlers are installed.
 */
public class SignalChainingTest {
    static final class Holder {
        int value = 1;
    }

    private static int read(Holder h) {
        return h.value;  // compiled code checks null through SIGSEGV
    }

    @Test
    public void nullPointerExceptionsSurviveTheCrashHandlers() {
        GlobalInit.loadLibrary();
        NativeShim.load();
        assumeTrue("crash handlers not built yet", NativeShim.installCrashHandlers(TestKit.libraryPath()));
        Holder h = new Holder();
        int caught = 0;
        long sum = 0;
        // Enough rounds for read to be compiled with its implicit null check.
        for (int i = 0; i < 2_000_000; i++) {
            try {
                sum += read(i % 1000 == 999 ? null : h);
            } catch (NullPointerException e) {
                caught++;
            }
        }
        assertEquals(2_000, caught);
        assertEquals(1_998_000, sum);
    }
}
