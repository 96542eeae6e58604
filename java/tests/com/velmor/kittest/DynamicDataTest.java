package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static com.velmor.kittest.InitSignedPackageTest.errorText;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.impl.CImplDynamicData;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The dynamic store through the registered natives, over a package whose
 * check passes and an app that knows its device texts. Stored texts are
 * opened and made with the JDK's AES, independently of the library.
 */
public class DynamicDataTest {
    private static DynamicKit kit;
    private static CImplDynamicData data;

    @BeforeClass
    public static void setUp() throws Exception {
        kit = DynamicKit.create("dynamic", TestPackages.work().resolve("data"), true);
        data = kit.data;
    }

    private static String valueTextOf(String storageKey) throws Exception {
        String stored = data.GetString(storageKey);
        assertTrue(storageKey + " not stored", stored != null);
        return kit.openText(stored);
    }

    @Test
    public void anIntIsStoredEncryptedUnderItsTypedKey() throws Exception {
        assertEquals(0, data.putIntNative("a", 42));
        assertEquals("42", valueTextOf("a%I"));
        assertEquals(data.GetString("a%I"), kit.onDisk().get("a%I"));
        assertEquals(42, data.getIntNative("a"));
        // Texts are sealed afresh but deterministically: the same value, the same text.
        String first = data.GetString("a%I");
        data.putIntNative("a", 42);
        assertEquals(first, data.GetString("a%I"));
    }

    @Test
    public void everyTypeRoundTrips() throws Exception {
        int[] ints = {0, 1, -1, 42, Integer.MIN_VALUE, Integer.MAX_VALUE};
        for (int v : ints) {
            assertEquals(0, data.putIntNative("int", v));
            assertEquals(Integer.toString(v), valueTextOf("int%I"));
            assertEquals(v, data.getIntNative("int"));
        }
        long[] longs = {0, -1, 1L << 40, Long.MIN_VALUE, Long.MAX_VALUE};
        for (long v : longs) {
            assertEquals(0, data.putLongNative("long", v));
            assertEquals(Long.toString(v), valueTextOf("long%J"));
            assertEquals(v, data.getLongNative("long"));
        }
        // {value, text "%f" makes of it, value read back}
        Object[][] floats = {
            {0.1f, "0.100000", 0.1f},
            {-2.5f, "-2.500000", -2.5f},
            {4e-7f, "0.000000", 0.0f},
            {-4e-7f, "-0.000000", -0.0f},
            {16777217f, "16777216.000000", 16777216f},
            {Float.MAX_VALUE, "340282346638528859811704183484516925440.000000", Float.MAX_VALUE},
            {Float.POSITIVE_INFINITY, "inf", Float.POSITIVE_INFINITY},
        };
        for (Object[] c : floats) {
            float v = (Float) c[0];
            assertEquals(0, data.putFloatNative("float", v));
            assertEquals(c[1], valueTextOf("float%F"));
            assertEquals(Float.floatToIntBits((Float) c[2]), Float.floatToIntBits(data.getFloatNative("float")));
        }
        assertEquals(0, data.putFloatNative("float", Float.NaN));
        assertTrue(Float.isNaN(data.getFloatNative("float")));

        assertEquals(0, data.putBooleanNative("bool", true));
        assertEquals("1", valueTextOf("bool%Z"));
        assertTrue(data.getBooleanNative("bool"));
        assertEquals(0, data.putBooleanNative("bool", false));
        assertEquals("0", valueTextOf("bool%Z"));
        assertFalse(data.getBooleanNative("bool"));

        byte[] every = new byte[256];
        for (int i = 0; i < every.length; i++) {
            every[i] = (byte) i;
        }
        byte[][] arrays = {{0x0A, (byte) 0xFF}, {0}, every};
        for (byte[] v : arrays) {
            assertEquals(0, data.putByteArrayNative("bytes", v));
            assertEquals(TestPackages.hex(v, false), valueTextOf("bytes%[B"));
            assertArrayEquals(v, data.getByteArrayNative("bytes"));
        }

        // 527 and 528 characters seal into 528 and 544 bytes: both sides of
        // the stack area for a sealed value.
        String[] strings = {"hello", "caf\u00e9 \u20ac k=v&x%y", "y".repeat(527), "y".repeat(528), "x".repeat(5000)};
        for (String v : strings) {
            assertEquals(0, data.putStringNative("string", v));
            assertEquals(v, valueTextOf("string%LString"));
            assertArrayEquals(v.getBytes(StandardCharsets.UTF_8), data.getStringByte("string"));
        }
    }

    @Test
    public void theSameKeyWithDifferentTypesKeepsSeparateValues() throws Exception {
        assertEquals(0, data.putStringNative("shared", "text"));
        assertEquals(0, data.putIntNative("shared", 7));
        assertEquals(0, data.putFloatNative("shared", 1.5f));
        assertEquals(0, data.putBooleanNative("shared", true));
        assertEquals(0, data.putLongNative("shared", 1L << 50));
        assertEquals(0, data.putByteArrayNative("shared", new byte[] {1, 2}));
        assertEquals(0, data.putIntNative("shared", 8));

        assertArrayEquals("text".getBytes(StandardCharsets.UTF_8), data.getStringByte("shared"));
        assertEquals(8, data.getIntNative("shared"));
        assertEquals(1.5f, data.getFloatNative("shared"), 0f);
        assertTrue(data.getBooleanNative("shared"));
        assertEquals(1L << 50, data.getLongNative("shared"));
        assertArrayEquals(new byte[] {1, 2}, data.getByteArrayNative("shared"));
        String[] storageKeys = {"shared%LString", "shared%I", "shared%F", "shared%Z", "shared%J", "shared%[B"};
        Map<String, String> disk = kit.onDisk();
        for (String storageKey : storageKeys) {
            assertEquals(storageKey, data.GetString(storageKey), disk.get(storageKey));
        }
        assertEquals("8", valueTextOf("shared%I"));
    }

    @Test
    public void anEmptyStringOrArrayIsRefusedAndStoresNothing() throws Exception {
        String refused = errorText("_X_AA_32_", -2, 4);
        assertRaises(refused, () -> data.putStringNative("empty", ""));
        assertRaises(refused, () -> data.putByteArrayNative("empty", new byte[0]));
        assertNull(data.GetString("empty%LString"));
        assertNull(data.GetString("empty%[B"));
        // A value already stored under the key stays as it was.
        assertEquals(0, data.putStringNative("kept", "before"));
        assertEquals(0, data.putByteArrayNative("kept", new byte[] {9}));
        assertRaises(refused, () -> data.putStringNative("kept", ""));
        assertRaises(refused, () -> data.putByteArrayNative("kept", new byte[0]));
        assertArrayEquals("before".getBytes(StandardCharsets.US_ASCII), data.getStringByte("kept"));
        assertArrayEquals(new byte[] {9}, data.getByteArrayNative("kept"));
    }

    @Test
    public void aKeyNeverPutFailsInEveryGet() {
        String none = errorText("_XX_AAA_D_DDsc45df_", -212, 0);
        assertRaises(none, () -> data.getStringByte("never"));
        assertRaises(none, () -> data.getIntNative("never"));
        assertRaises(none, () -> data.getFloatNative("never"));
        assertRaises(none, () -> data.getLongNative("never"));
        assertRaises(none, () -> data.getBooleanNative("never"));
        assertRaises(none, () -> data.getByteArrayNative("never"));
    }

    @Test
    public void nullArgumentsEndWithTheDefaultAndNoException() throws Exception {
        assertEquals(-2, data.putStringNative(null, "x"));
        assertEquals(-2, data.putStringNative("k", null));
        assertEquals(-2, data.putIntNative(null, 1));
        assertEquals(-2, data.putFloatNative(null, 1f));
        assertEquals(-2, data.putBooleanNative(null, true));
        assertEquals(-2, data.putLongNative(null, 1L));
        assertEquals(-2, data.putByteArrayNative(null, new byte[1]));
        assertEquals(-2, data.putByteArrayNative("k", null));
        assertNull(data.getStringByte(null));
        assertEquals(-1, data.getIntNative(null));
        assertEquals(-1.0f, data.getFloatNative(null), 0f);
        assertEquals(-1L, data.getLongNative(null));
        assertFalse(data.getBooleanNative(null));
        assertNull(data.getByteArrayNative(null));
        assertNull(data.GetString("k%LString"));
        assertNull(data.GetString("k%[B"));
    }

    @Test
    public void storedTextsThatHoldNoValueOfTheTypeGiveTheirResults() throws Exception {
        data.SetString("t1%Z", kit.seal("1x".getBytes(StandardCharsets.US_ASCII)));
        assertTrue(data.getBooleanNative("t1"));
        data.SetString("t2%Z", kit.seal("yes".getBytes(StandardCharsets.US_ASCII)));
        assertRaises(errorText("_XX_AAA_A_DDsc45df_", -207, 0), () -> data.getBooleanNative("t2"));
        data.SetString("t3%I", kit.seal("abc".getBytes(StandardCharsets.US_ASCII)));
        assertEquals(0, data.getIntNative("t3"));
        data.SetString("t4%J", kit.seal("-12345678901234 tail".getBytes(StandardCharsets.US_ASCII)));
        assertEquals(-12345678901234L, data.getLongNative("t4"));
        data.SetString("t5%F", kit.seal("2.5e3".getBytes(StandardCharsets.US_ASCII)));
        assertEquals(2500f, data.getFloatNative("t5"), 0f);
        data.SetString("t6%[B", kit.seal("0A1b".getBytes(StandardCharsets.US_ASCII)));
        assertArrayEquals(new byte[] {0x0A, 0x1B}, data.getByteArrayNative("t6"));
        data.SetString("t7%[B", kit.seal("0aZZ".getBytes(StandardCharsets.US_ASCII)));
        assertRaises(errorText("_XX_AAA_B_DDsc45df_", -208, 0), () -> data.getByteArrayNative("t7"));
        data.SetString("t8%LString", kit.seal("caf\u00e9".getBytes(StandardCharsets.UTF_8)));
        assertArrayEquals("caf\u00e9".getBytes(StandardCharsets.UTF_8), data.getStringByte("t8"));

        // Not base64 at all, and base64 that decrypts to nothing: an empty
        // text sealed under the right key is one block of padding alone.
        // (Arbitrary bytes are no such text: under a key made for this run
        // they decrypt to whatever the padding check lets through.)
        data.SetString("t9%I", "not base64!");
        assertRaises(errorText("_X_YY_32_", -45, 0), () -> data.getIntNative("t9"));
        data.SetString("t10%I", kit.seal(new byte[0]));
        assertRaises(errorText("_XX_AAA_F_DDsc45df_", -206, 0), () -> data.getIntNative("t10"));
        // A text sealed for other device texts opens to nothing of ours.
        data.SetString("t11%I", sealWithImsi(kit, "99"));
        try {
            int value = data.getIntNative("t11");
            assertNotEquals(99, value);
        } catch (Exception e) {
            assertTrue(e.getMessage(), BindingAssertions.ERROR_TEXT.matcher(e.getMessage()).matches());
        }
    }

    /** 99 sealed under the right IMEI but another IMSI. */
    private static String sealWithImsi(DynamicKit k, String value) throws Exception {
        byte[] x = DynamicKit.interleave(DynamicKit.IMEI.getBytes(StandardCharsets.US_ASCII),
                "310269999999999".getBytes(StandardCharsets.US_ASCII));
        String text = java.util.Base64.getEncoder().encodeToString(TestPackages.digest("SHA-1", x, k.publicKey));
        javax.crypto.Cipher aes = javax.crypto.Cipher.getInstance("AES/ECB/PKCS5Padding");
        aes.init(javax.crypto.Cipher.ENCRYPT_MODE, new javax.crypto.spec.SecretKeySpec(
                text.substring(0, 16).getBytes(StandardCharsets.US_ASCII), "AES"));
        return java.util.Base64.getEncoder().encodeToString(aes.doFinal(value.getBytes(StandardCharsets.US_ASCII)));
    }

    @Test
    public void keysOfAnyCharactersAndLengthNameTheirEntriesExactly() throws Exception {
        char[] longKey = new char[300];
        Arrays.fill(longKey, 'k');
        String[] keys = {"\u00e9t\u00e9", "\u043a\u043b\u044e\u0447", "emoji \ud83d\ude00", "nul\u0000inside",
            "short", new String(longKey), new String(longKey) + "\u4e2d"};
        for (String key : keys) {
            assertEquals(key, 0, data.putIntNative(key, key.length()));
            assertEquals(key, Integer.toString(key.length()), valueTextOf(key + "%I"));
            assertEquals(key, key.length(), data.getIntNative(key));
        }
    }

    @Test
    public void javaExceptionsOfTheStorage() throws Exception {
        CImplDynamicData unreadable = new CImplDynamicData(kit.global) {
            @Override
            public String GetString(String key) {
                throw new IllegalStateException("storage unreadable");
            }
        };
        // The store found no value; its own report replaces what GetString threw.
        assertRaises(errorText("_XX_AAA_D_DDsc45df_", -212, 0), () -> unreadable.getIntNative("a"));
        assertRaises(errorText("_XX_AAA_D_DDsc45df_", -212, 0), () -> unreadable.getByteArrayNative("a"));

        CImplDynamicData full = new CImplDynamicData(kit.global) {
            @Override
            public void SetString(String key, String value) {
                throw new IllegalStateException("storage full");
            }
        };
        try {
            full.putIntNative("unwritten", 1);
            fail("SetString's exception did not reach the caller");
        } catch (IllegalStateException e) {
            assertEquals("storage full", e.getMessage());
        }
        assertNull(data.GetString("unwritten%I"));
    }

    @Test
    public void aPutInsideTheStoragesOwnWriteKeepsBothEntries() throws Exception {
        CImplDynamicData mirroring = new CImplDynamicData(kit.global) {
            @Override
            public void SetString(String key, String value) {
                super.SetString(key, value);
                if (key.equals("outer%I")) {
                    try {
                        assertEquals(0, putIntNative("inner", 2));
                    } catch (Exception e) {
                        throw new AssertionError(e);
                    }
                }
            }
        };
        assertEquals(0, mirroring.putIntNative("outer", 1));
        assertEquals(1, mirroring.getIntNative("outer"));
        assertEquals(2, mirroring.getIntNative("inner"));
        assertEquals(0, mirroring.putIntNative("outer", 3));
        assertEquals(3, mirroring.getIntNative("outer"));
        assertEquals("3", valueTextOf("outer%I"));
    }

    @Test
    public void manyThreadsLoseNoValue() throws Exception {
        final int threads = 8;
        final int keys = 40;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int thread = t;
            done.add(pool.submit(() -> {
                for (int k = 0; k < keys; k++) {
                    String key = "thread" + thread + "-" + k;
                    assertEquals(0, data.putIntNative(key, thread * 1000 + k));
                    assertEquals(0, data.putStringNative(key, key));
                    assertEquals(thread * 1000 + k, data.getIntNative(key));
                    assertArrayEquals(key.getBytes(StandardCharsets.US_ASCII), data.getStringByte(key));
                }
                return null;
            }));
        }
        for (Future<?> f : done) {
            f.get(120, TimeUnit.SECONDS);
        }
        pool.shutdown();
        Map<String, String> disk = kit.onDisk();
        for (int t = 0; t < threads; t++) {
            for (int k = 0; k < keys; k++) {
                String key = "thread" + t + "-" + k;
                assertEquals(t * 1000 + k, data.getIntNative(key));
                assertEquals(Integer.toString(t * 1000 + k), kit.openText(disk.get(key + "%I")));
                assertEquals(key, kit.openText(disk.get(key + "%LString")));
            }
        }
    }

    @Test
    public void aNewJvmReadsWhatThisOneWrote() throws Exception {
        assertEquals(0, data.putStringNative("restart", "kept \u00e9"));
        assertEquals(0, data.putIntNative("restart", -7));
        assertEquals(0, data.putFloatNative("restart", 0.25f));
        assertEquals(0, data.putBooleanNative("restart", true));
        assertEquals(0, data.putLongNative("restart", Long.MIN_VALUE));
        assertEquals(0, data.putByteArrayNative("restart", new byte[] {0, (byte) 0x80, (byte) 0xFF}));

        List<String> command = new ArrayList<>();
        command.add(System.getProperty("java.home") + "/bin/java");
        command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
        command.addAll(Arrays.asList("-cp", System.getProperty("java.class.path"),
                DynamicRestartMain.class.getName(), kit.apk.toString(), kit.dataDir.toString(), "restart"));
        Process child = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(child.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue("the new JVM did not finish", child.waitFor(120, TimeUnit.SECONDS));
        assertEquals(output, 0, child.exitValue());
        assertFalse(output, output.contains("WARNING"));
        assertEquals("string=kept \u00e9\nint=-7\nfloat=0.25\nboolean=true\nlong=" + Long.MIN_VALUE
                + "\nbytes=0080ff\n", output);
    }
}
