package com.velmor.kittest;

import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.RetObject;

/** What a bound method answers to default arguments, and what an unbound one does. */
final class BindingAssertions {
    /** The text of a failed ErrorRecord, as every built handler raises it. */
    static final java.util.regex.Pattern ERROR_TEXT =
            java.util.regex.Pattern.compile("functionName:.*:errorCode:-?\\d+:extraData:-?\\d+:preserve:-?\\d+");

    private static final java.util.List<Object> DEFAULT_RESULTS = java.util.List.of(-2, -1, -1.0f, -1L, false);

    private BindingAssertions() {
    }

    /** The row's handler runs: it reports its own name and row. */
    static void assertBound(TestKit.Bound bound) {
        Object result;
        try {
            result = bound.callWithDefaults();
        } catch (Throwable thrown) {
            assertSame(bound.name() + ": " + thrown, Exception.class, thrown.getClass());
            // Its own failure, never a crash or a stray exception.
            String message = thrown.getMessage();
            assertTrue(bound.name() + ": " + message, message != null && ERROR_TEXT.matcher(message).matches());
            return;
        }
        if (!(bound.target instanceof SecurityTestCode)) {
            // Built handlers may answer null arguments with null, or with the
            // dynamic store's default results (-2 for a put; -1, -1.0, false).
            assertTrue(bound.name() + " returned " + result, result == null || DEFAULT_RESULTS.contains(result));
            return;
        }
        RetObject answer = (RetObject) result;
        assertNotNull(bound.name(), answer);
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
