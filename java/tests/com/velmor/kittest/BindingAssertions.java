package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.RetObject;

/** What a bound placeholder answers, and what an unbound method does. */
final class BindingAssertions {
    /** The text of a failed ErrorRecord, as every built handler raises it. */
    static final java.util.regex.Pattern ERROR_TEXT =
            java.util.regex.Pattern.compile("functionName:.*:errorCode:-?\\d+:extraData:-?\\d+:preserve:-?\\d+");

    private static final java.util.List<Object> DEFAULT_RESULTS = java.util.List.of(-2, -1, -1.0f, -1L, false);

    private BindingAssertions() {
    }

    private static boolean isPlaceholder(String functionName) {
        return functionName != null && functionName.endsWith(" not yet built");
    }

    /** The row's handler runs: it reports its own name and row. */
    static void assertBound(TestKit.Bound bound) {
        Object result;
        try {
            result = bound.callWithDefaults();
        } catch (Throwable thrown) {
            assertSame(bound.name() + ": " + thrown, Exception.class, thrown.getClass());
            String message = thrown.getMessage();
            if (message != null && message.contains(" not yet built:")) {
                assertEquals(TestKit.notYetBuiltText(bound.name(), bound.row), message);
            } else {
                // A built handler: its own failure, never a crash or a stray exception.
                assertTrue(bound.name() + ": " + message, message != null && ERROR_TEXT.matcher(message).matches());
            }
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
        if (!isPlaceholder(answer.getFunctionName())) {
            return;
        }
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
