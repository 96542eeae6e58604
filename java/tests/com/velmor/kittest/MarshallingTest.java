package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import com.velmor.security.ProtocalEntry;
import com.velmor.security.ProtocolManager;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.tools.DataContext;
import com.velmor.securityjni.tools.RetObject;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.BeforeClass;
import org.junit.Test;

/** The Java marshalling routines, driven through the shim in a real JVM. */
public class MarshallingTest {
    @BeforeClass
    public static void load() {
        NativeShim.load();
    }

    private static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    @Test
    public void textsAndJavaStrings() {
        String[] kCases = {"", "volume", "Grüße, 東京", "with space and % sign"};
        for (String s : kCases) {
            assertEquals(s, NativeShim.textToJavaString(utf8(s)));
            assertArrayEquals(s, utf8(s), NativeShim.javaStringToText(s));
            assertArrayEquals(s, concat(utf8("<"), utf8(s)), NativeShim.appendJavaString(s));
        }
        assertNull(NativeShim.textToJavaString(null));
        assertNull(NativeShim.javaStringToText(null));
        assertArrayEquals(utf8("<"), NativeShim.appendJavaString(null));
    }

    @Test
    public void theEmptyStringGivesAnEmptyTextNotNull() {
        byte[] text = NativeShim.javaStringToText("");
        assertEquals(0, text.length);
    }

    @Test
    public void byteArraysToByteBuffers() {
        byte[] binary = {0, 1, (byte) 0x80, (byte) 0xFF, 0, 0x7F};
        byte[] large = new byte[100_000];
        for (int i = 0; i < large.length; i++) {
            large[i] = (byte) (i * 31);
        }
        byte[][] kCases = {binary, new byte[0], large};
        for (byte[] bytes : kCases) {
            assertArrayEquals(bytes, NativeShim.javaBytesToByteBuffer(bytes));
            assertArrayEquals(concat(utf8("<"), bytes), NativeShim.appendJavaBytes(bytes));
        }
        // A null array gives an empty buffer, not null.
        assertArrayEquals(new byte[0], NativeShim.javaBytesToByteBuffer(null));
        assertArrayEquals(utf8("<"), NativeShim.appendJavaBytes(null));
    }

    @Test
    public void byteBuffersToByteArrays() {
        byte[] binary = {0, 1, (byte) 0xFF, 0};
        assertArrayEquals(binary, NativeShim.byteBufferToJavaBytes(binary, false, false));
        // An empty buffer gives null, never an empty array.
        assertNull(NativeShim.byteBufferToJavaBytes(new byte[0], false, false));
        assertNull(NativeShim.byteBufferToJavaBytes(binary, true, false));
        assertNull(NativeShim.byteBufferToJavaBytes(binary, false, true));
    }

    @Test
    public void textsToByteArrays() {
        assertArrayEquals(utf8("abc"), NativeShim.textToJavaBytes(utf8("abc"), false));
        // An empty text gives an empty array (unlike an empty buffer).
        assertArrayEquals(new byte[0], NativeShim.textToJavaBytes(new byte[0], false));
        assertNull(NativeShim.textToJavaBytes(null, false));
        assertNull(NativeShim.textToJavaBytes(utf8("abc"), true));
    }

    @Test
    public void retObjectWithoutAFailureCarriesOnlyTheBytes() {
        byte[] bytes = utf8("30820122");
        RetObject r = (RetObject) NativeShim.makeRetObject("T-STTT_PPP_PS", 0, 7, 8, bytes, false);
        assertArrayEquals(bytes, r.rightData);
        assertNull(r.functionName);
        assertEquals(0, r.errorCode);
        assertEquals(0, r.extraData);
        assertEquals(0, r.reservedData);
        assertNull(((RetObject) NativeShim.makeRetObject("", 0, 0, 0, null, false)).rightData);
    }

    @Test
    public void retObjectWithAFailureCarriesTheRecord() {
        String tag47 = "STTT_PPP_PS__" + "x".repeat(34);
        Object[][] kCases = {
            {"STTT_PPP_PS__", -47, 0, 0, null},
            {"STTT_PPP_XY__", -27, 3, 9, utf8("partial")},
            {tag47, Integer.MIN_VALUE, Integer.MAX_VALUE, -1, null},
        };
        for (Object[] c : kCases) {
            RetObject r = (RetObject) NativeShim.makeRetObject((String) c[0], (int) c[1], (int) c[2], (int) c[3],
                    (byte[]) c[4], false);
            assertEquals(c[0], r.getFunctionName());
            assertEquals(c[1], r.errorCode);
            assertEquals(c[2], r.extraData);
            assertEquals(c[3], r.reservedData);
            assertArrayEquals((byte[]) c[4], r.rightData);
        }
        assertNull(NativeShim.makeRetObject("x", -1, 0, 0, null, true));
    }

    @Test
    public void joinKeyText() {
        // The record is not reset: the probe's entry tag survives a success.
        assertEquals("ok:volume%I:T-JoinProbe", NativeShim.joinKeyText("volume", utf8("I"), false, false));
        assertEquals("ok:%:T-JoinProbe", NativeShim.joinKeyText("", new byte[0], false, false));
        assertEquals("ok:Grüße%k:T-JoinProbe", NativeShim.joinKeyText("Grüße", utf8("k"), false, false));
        Object[][] kCases = {
            {true, false, "volume", utf8("I"), "err:__JIb__:-2:0:0"},
            {false, true, "volume", utf8("I"), "err:__JIb__:-2:1:0"},
            {false, false, null, utf8("I"), "err:__JIb__:-2:2:0"},
            {false, false, "volume", null, "err:__JIb__:-2:3:0"},
        };
        for (Object[] c : kCases) {
            assertEquals(c[4], NativeShim.joinKeyText((String) c[2], (byte[]) c[3], (boolean) c[0], (boolean) c[1]));
        }
    }

    /** The plain form's methods take no context. */
    public static final class PlainIds {
        private final String imei;
        private final String imsi;

        PlainIds(String imei, String imsi) {
            this.imei = imei;
            this.imsi = imsi;
        }

        public String GetImeiPR() {
            return imei;
        }

        public String GetImsiPR() {
            return imsi;
        }
    }

    /** Its identifier methods throw. */
    public static final class FailingIds {
        public String GetImeiPR(android.content.ContextWrapper context) {
            throw new IllegalStateException("no phone");
        }

        public String GetImsiPR(android.content.ContextWrapper context) {
            return "310150123456789";
        }
    }

    @Test
    public void deviceIds() {
        GlobalInit global = TestKit.global();
        assertEquals("|", NativeShim.fetchDeviceIds(global, global.getContext(), false));
        global.setDeviceIds("356938035643809", "310150123456789");
        assertEquals("356938035643809|310150123456789", NativeShim.fetchDeviceIds(global, global.getContext(), false));
        // Both or neither.
        global.setDeviceIds("356938035643809", null);
        assertEquals("|", NativeShim.fetchDeviceIds(global, global.getContext(), false));
        assertEquals("|", NativeShim.fetchDeviceIds(new Object(), null, false));
        assertEquals("|", NativeShim.fetchDeviceIds(new FailingIds(), null, false));
        assertEquals("|", NativeShim.fetchDeviceIds(null, null, false));

        assertEquals("1|2", NativeShim.fetchDeviceIds(new PlainIds("1", "2"), null, true));
        assertEquals("|", NativeShim.fetchDeviceIds(new PlainIds("1", null), null, true));
        assertEquals("|", NativeShim.fetchDeviceIds(new Object(), null, true));
    }

    public static int answer() {
        return 42;
    }

    public static int thrower() {
        throw new IllegalStateException("thrown in Java");
    }

    @Test
    public void staticCalls() {
        assertEquals(42, NativeShim.callStaticInt(MarshallingTest.class, "answer", "()I", null, false));
        ProtocolManager.setCurrent(new ProtocalEntry(3, "2.0"));
        assertEquals(0, NativeShim.callStaticInt(ProtocolManager.class, "storeDataToFile",
                "(Landroid/content/ContextWrapper;)I", TestKit.global().getContext(), true));
        ProtocalEntry stored = (ProtocalEntry) NativeShim.callStaticObject(ProtocolManager.class,
                "recoverConfigFromCache", "()Lcom/velmor/security/ProtocalEntry;", null, false);
        assertEquals(3, stored.ep);
        assertEquals("2.0", stored.v);
        assertEquals("x", NativeShim.callStaticObject(String.class, "valueOf",
                "(Ljava/lang/Object;)Ljava/lang/String;", "x", true));
        assertEquals(8, NativeShim.callStaticWithNulls(ProtocolManager.class));
    }

    @Test(expected = IllegalStateException.class)
    public void aJavaExceptionOfAStaticCallStaysWithTheCaller() {
        NativeShim.callStaticInt(MarshallingTest.class, "thrower", "()I", null, false);
    }

    @Test
    public void dataContextToStoreQuery() {
        NativeShim.resetJniCache();
        DataContext dc = new DataContext(5, 3, 4, utf8("name"));
        // Until the identifiers are cached nothing is read.
        assertEquals("0,0,0,null,255", NativeShim.fillQuery(dc, true));
        NativeShim.loadJniCache();
        assertEquals("5,3,4,'name',255", NativeShim.fillQuery(dc, true));
        // Fields-only: no extData converter.
        assertEquals("5,3,4,null,255", NativeShim.fillQuery(dc, false));
        Object[][] kCases = {
            {new DataContext(-1, 0, 0, null), "0,0,0,null,255"},
            {new DataContext(-2, -1, 7, new byte[0]), "-2,-1,7,'',255"},
            {null, "0,0,0,null,255"},
        };
        for (Object[] c : kCases) {
            assertEquals(c[1], NativeShim.fillQuery(c[0], true));
        }
        // extData is declared Object; anything but a byte array is ignored.
        DataContext text = new DataContext(1, 0, 0, null);
        text.extData = "name";
        assertEquals("1,0,0,null,255", NativeShim.fillQuery(text, true));
    }

    @Test
    public void extDataIsReplacedNotLeaked() {
        assertEquals("bc", NativeShim.fillExtDataTwice(utf8("a"), utf8("bc")));
        assertEquals("", NativeShim.fillExtDataTwice(utf8("a"), null));
    }

    @Test
    public void protocalEntryFieldsAreCached() {
        NativeShim.resetJniCache();
        assertFalse(NativeShim.protocalEntryReady());
        NativeShim.loadJniCache();
        assertTrue(NativeShim.protocalEntryReady());
    }
}
