package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.fail;

import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.RetObject;

/** What a bound placeholder answers, and what an unbound method does. */
final class BindingAssertions {
    private BindingAssertions() {
    }

    /** The row's handler runs: it reports its own name and row. */
    static void assertBound(TestKit.Bound bound) {
        Object result;
        try {
            result = bound.callWithDefaults();
        } catch (Throwable thrown) {
            assertSame(bound.name() + ": " + thrown, Exception.class, thrown.getClass());
            assertEquals(TestKit.notYetBuiltText(bound.name(), bound.row), thrown.getMessage());
            return;
        }
        if (!(bound.target instanceof SecurityTestCode)) {
            fail(bound.name() + " returned " + result + " instead of raising");
        }
        RetObject answer = (RetObject) result;
        assertNotNull(bound.name(), answer);
        assertEquals(bound.name() + " not yet built", answer.getFunctionName());
        assertEquals(TestKit.NOT_YET_BUILT, answer.errorCode);
        assertEquals(bound.row, answer.extraData);
        assertEquals(0, answer.reservedData);
    }

    static void assertUnbound(TestKit.Bound bound) {
        try {
            bound.callWithDefaults();
        } catch (UnsatisfiedLinkError expected) {
            return;
        } catch (Throwable thrown) {
            throw new AssertionError(bound.name() + " is bound: " + thrown, thrown);
        }
        fail(bound.name() + " is bound");
    }
}
