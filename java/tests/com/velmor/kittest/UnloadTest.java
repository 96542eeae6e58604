package com.velmor.kittest;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

/**
 * The shim's copy of JNI_OnLoad and JNI_OnUnload on the full class path:
 * unloading unbinds what loading bound.
 */
public class UnloadTest {
    @Test
    public void unloadUnbindsAll27() throws ReflectiveOperationException {
        NativeShim.load();
        assertEquals(0x10004, NativeShim.onLoad());
        for (TestKit.Bound bound : TestKit.rows(1, 27)) {
            BindingAssertions.assertBound(bound);
        }
        NativeShim.onUnload();
        for (TestKit.Bound bound : TestKit.rows(1, 27)) {
            BindingAssertions.assertUnbound(bound);
        }
        // Loading again binds them again: unloading kept nothing behind.
        assertEquals(0x10004, NativeShim.onLoad());
        BindingAssertions.assertBound(TestKit.rows(27, 27).get(0));
        NativeShim.onUnload();
    }
}
