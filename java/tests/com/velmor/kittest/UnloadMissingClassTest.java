package com.velmor.kittest;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

/**
 * On a class path without CImplSecretUtil: loading binds the first two
 * classes and fails; unloading unbinds them, skips the missing class and
 * walks on without a pending exception (which -Xcheck:jni would report).
 */
public class UnloadMissingClassTest {
    @Test
    public void unloadSkipsTheMissingClass() throws ReflectiveOperationException {
        NativeShim.load();
        assertEquals(-1, NativeShim.onLoad());
        for (TestKit.Bound bound : TestKit.rows(1, 5)) {
            BindingAssertions.assertBound(bound);
        }
        for (TestKit.Bound bound : TestKit.rows(10, 27)) {
            BindingAssertions.assertUnbound(bound);
        }
        NativeShim.onUnload();
        for (TestKit.Bound bound : TestKit.rows(1, 5)) {
            BindingAssertions.assertUnbound(bound);
        }
    }
}
