package com.velmor.kittest;

import static com.velmor.kittest.BodyTokens.assertOpensTo;
import static com.velmor.kittest.BodyTokens.assertSealedTo;
import static com.velmor.kittest.BodyTokens.layerKeys;
import static com.velmor.kittest.BodyTokens.open;
import static com.velmor.kittest.BodyTokens.secondLayerKeyIsWeak;
import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static com.velmor.kittest.TestPackages.utf8;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import android.content.Context;
import com.velmor.security.ProtocalEntry;
import com.velmor.security.ProtocolManager;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplSecurityBody;
import com.velmor.security.morvane.util.MediaInfoUtil;
import com.velmor.securityjni.tools.DataContext;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * getSecBodyDataNative over a signed package: tokens for every pair of
 * cipher layers open, with the backend's key material, to exactly the
 * fields that went in; an invalid suite is recovered through
 * ProtocolManager; bad input ends as the method documents.
 */
public class SecurityBodyTest {
    private static final String KEY_TEXT = "device-key-\u00fc";
    private static final int DEFAULT_SUITE = ProtocolManager.DEFAULT_EP;

    private static TestPackages.Signer signer;
    private static GlobalInit global;
    private static CImplSecurityBody body;
    private static Context context;

    @BeforeClass
    public static void setUp() throws Exception {
        BodyTokens.setUpDevice();
        signer = TestPackages.signer("body");
        Path apk = TestPackages.signedPackage("body", TestPackages.entries(TestPackages.image(signer)), signer);
        GlobalInit.loadLibrary();
        global = TestPackages.global(apk);
        global.setDeviceIds(BodyTokens.IMEI, BodyTokens.IMSI);
        body = new CImplSecurityBody(global);
        context = BodyTokens.audioContext(global.getContext());
    }

    @Before
    public void forgetStoredEntries() {
        ProtocolManager.reset();
    }

    static DataContext key(int index) {
        return new DataContext(index, 0, 0, null);
    }

    static byte[] appKey(int index) {
        return utf8(TestPackages.APP_KEYS[index]);
    }

    static byte[] payload(int length) {
        byte[] out = new byte[length];
        for (int i = 0; i < length; i++) {
            out[i] = (byte) (i * 31 + 7);
        }
        return out;
    }

    private static byte[] seal(byte[] payload, ProtocalEntry entry, DataContext dc) throws Exception {
        return body.getSecBodyDataNative(payload, KEY_TEXT, entry, dc, context);
    }

    @Test
    public void everyPairOfLayersOpensToTheFieldsThatWentIn() throws Exception {
        byte[] payload = payload(1024);
        for (int low = 0; low < 12; low++) {
            for (int high = 0; high < 6; high++) {
                int suite = (1 << low) | ((1 << high) << 16);
                String where = "suite " + Integer.toHexString(suite);
                byte[] token = seal(payload, new ProtocalEntry(suite, "2.4.6"), key(1));
                assertNotNull(where, token);
                // The certificate is new each run, and for about one in two
                // hundred the key's two second-half blocks agree but for
                // parity bits: the 3DES key's third part is then zero, which
                // libgcrypt refuses, and the token is the prefix alone.
                assertSealedTo(where, token, KEY_TEXT, signer.keyBytes, appKey(1), suite, "2.4", payload);
            }
        }
        // A valid suite never asks ProtocolManager, so it stored nothing.
        assertNull(ProtocolManager.recoverConfigFromCache());
    }

    @Test
    public void payloadsAndVersionTexts() throws Exception {
        Object[][] cases = {
            {new byte[0], "1.1.0", "1.1"},
            {new byte[] {0, 0, 0}, "12", "012"},
            {payload(1), "4.3.2", "4.3"},
            {payload(5000), "", "000"},
            // A payload that itself looks like a property section.
            {new byte[] {0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "9", "009"},
        };
        int suite = 0x00200040;  // SEED, then ARCFOUR
        for (Object[] c : cases) {
            byte[] payload = (byte[]) c[0];
            String where = payload.length + " bytes, v " + c[1];
            byte[] token = seal(payload, new ProtocalEntry(suite, (String) c[1]), key(0));
            assertOpensTo(where, open(token, KEY_TEXT, signer.keyBytes, appKey(0), suite), (String) c[2], payload);
        }
    }

    @Test
    public void theQuerySelectsTheSecret() throws Exception {
        int suite = 0x00010001;
        byte[] payload = payload(64);
        byte[] extra = utf8("extra-data-secret");
        // Index -1 is the first application key; extData stands for the secret itself.
        Object[][] cases = {
            {key(-1), appKey(0)},
            {new DataContext(), appKey(0)},
            {key(1), appKey(1)},
            {new DataContext(0, 0, 0, extra), extra},
        };
        for (Object[] c : cases) {
            DataContext dc = (DataContext) c[0];
            byte[] secret = (byte[]) c[1];
            String where = "index " + dc.index + " secret " + new String(secret);
            byte[] token = seal(payload, new ProtocalEntry(suite, "1.1.0"), dc);
            assertOpensTo(where, open(token, KEY_TEXT, signer.keyBytes, secret, suite), "1.1", payload);
            // Other material opens it exactly when it derives the same layer
            // keys. The body key reads only a few sums of its material:
            // behind the identifiers, this key text and a certificate's
            // 2048-bit key, the secret counts for these layers only by its
            // length, and the two lengths give the very keys for about one
            // certificate in 400 (the opener tests keep one such key).
            byte[] sealedWith = layerKeys(KEY_TEXT, signer.keyBytes, secret, suite);
            assertNotNull(where, sealedWith);
            Object[][] others = {
                {"other secret", KEY_TEXT, signer.keyBytes, secret == extra ? appKey(0) : extra},
                {"other key text", "device-key-u", signer.keyBytes, secret},
                {"other public key", KEY_TEXT, appKey(1), secret},
            };
            for (Object[] o : others) {
                String what = where + ", " + o[0];
                String keyText = (String) o[1];
                byte[] publicKey = (byte[]) o[2];
                byte[] otherSecret = (byte[]) o[3];
                String[] opened = open(token, keyText, publicKey, otherSecret, suite);
                if (Arrays.equals(sealedWith, layerKeys(keyText, publicKey, otherSecret, suite))) {
                    assertOpensTo(what, opened, "1.1", payload);
                } else {
                    assertTrue(what + ": " + opened[0], opened[0].startsWith("error: "));
                }
            }
        }

        // Where the two application keys give different layer keys, the
        // token tells which one the query selected.
        Object[] apart = keyTextAndSuiteTellingTheApplicationKeysApart();
        assertNotNull("no key text and suite tell the two application keys apart", apart);
        String keyText = (String) apart[0];
        int apartSuite = (Integer) apart[1];
        Object[][] selections = {
            {key(0), 0},
            {key(-1), 0},
            {new DataContext(), 0},
            {key(1), 1},
        };
        for (Object[] c : selections) {
            DataContext dc = (DataContext) c[0];
            int chosen = (Integer) c[1];
            String where = "index " + dc.index + ", key text of " + keyText.length() + ", suite "
                    + Integer.toHexString(apartSuite);
            byte[] token = body.getSecBodyDataNative(payload, keyText, new ProtocalEntry(apartSuite, "1.1.0"), dc,
                    context);
            assertOpensTo(where, open(token, keyText, signer.keyBytes, appKey(chosen), apartSuite), "1.1", payload);
            String[] other = open(token, keyText, signer.keyBytes, appKey(1 - chosen), apartSuite);
            assertTrue(where + ", the other application key: " + other[0], other[0].startsWith("error: "));
        }
    }

    /**
     * {key text, suite} under which the two application keys give different
     * layer keys, neither of them weak, for this run's certificate; null if
     * there is none.
     *
     * Both keys have eight digits, so they count only where the body key
     * reads their bytes: bytes 0 to 7 of each 64-byte block, the material's
     * second 256 bytes XOR-ed onto its first. Behind the identifiers, the key
     * text and the certificate's 271 bytes, the secret lies in the second
     * half, where a key text of 12 to 25 bytes moves some of its bytes into
     * the run at 320: XOR-ed with bytes of the modulus, they make key bytes
     * 16 to 31, which first layers of more than 128 bits read. With KEY_TEXT
     * only the last two reach it, and for about one certificate in thirteen the
     * two keys' sums divide to the same row bytes. Each of the fourteen
     * placements misses for 5 to 21 in 100 certificates, but of 20,000
     * random moduli every one had at least six that tell the keys apart.
     */
    private static Object[] keyTextAndSuiteTellingTheApplicationKeysApart() {
        for (int length = 12; length <= 25; length++) {
            String keyText = "k".repeat(length);
            for (int low = 0; low < 12; low++) {
                for (int high = 0; high < 6; high++) {
                    int suite = (1 << low) | ((1 << high) << 16);
                    byte[] first = layerKeys(keyText, signer.keyBytes, appKey(0), suite);
                    byte[] second = layerKeys(keyText, signer.keyBytes, appKey(1), suite);
                    if (!Arrays.equals(first, second)
                            && !secondLayerKeyIsWeak(keyText, signer.keyBytes, appKey(0), suite)
                            && !secondLayerKeyIsWeak(keyText, signer.keyBytes, appKey(1), suite)) {
                        return new Object[] {keyText, suite};
                    }
                }
            }
        }
        return null;
    }

    @Test
    public void anInvalidSuiteIsRecoveredFromTheBuiltInEntryAndStored() throws Exception {
        int[] invalid = {-1, 0, 0x00000001, 0x00010000, 0x00030001, 0x00011001, 0x00400001};
        byte[] payload = payload(100);
        for (int suite : invalid) {
            ProtocolManager.reset();
            String where = "suite " + Integer.toHexString(suite);
            byte[] token = seal(payload, new ProtocalEntry(suite, "7.7.7"), key(0));
            assertNotNull(where, token);
            // The recovered entry brings its own version text too.
            assertOpensTo(where, open(token, KEY_TEXT, signer.keyBytes, appKey(0), DEFAULT_SUITE), "1.1", payload);
            ProtocalEntry stored = ProtocolManager.recoverConfigFromCache();
            assertNotNull(where, stored);
            assertEquals(where, DEFAULT_SUITE, stored.ep);
        }
    }

    @Test
    public void theStoredEntryComesFirst() throws Exception {
        byte[] payload = payload(33);
        int storedSuite = 0x00200800;  // TWOFISH, then ARCFOUR
        ProtocolManager.setCurrent(new ProtocalEntry(storedSuite, "3.1.4"));
        assertEquals(0, ProtocolManager.storeDataToFile(global.getContext()));
        byte[] token = seal(payload, new ProtocalEntry(-1, "1.1.0"), key(0));
        assertOpensTo("stored", open(token, KEY_TEXT, signer.keyBytes, appKey(0), storedSuite), "3.1", payload);

        // A stored entry with an invalid suite gives way to the built-in one.
        ProtocolManager.setCurrent(new ProtocalEntry(0x00400000, "5.5.5"));
        assertEquals(0, ProtocolManager.storeDataToFile(global.getContext()));
        token = seal(payload, new ProtocalEntry(-1, "1.1.0"), key(0));
        assertOpensTo("built-in", open(token, KEY_TEXT, signer.keyBytes, appKey(0), DEFAULT_SUITE), "1.1", payload);
    }

    @Test
    public void aStoredEntryWithoutVersionEndsTheRequestQuietly() throws Exception {
        ProtocolManager.setCurrent(new ProtocalEntry(DEFAULT_SUITE, null));
        assertEquals(0, ProtocolManager.storeDataToFile(global.getContext()));
        assertNull(seal(payload(8), new ProtocalEntry(-1, "1.1.0"), key(0)));
    }

    @Test
    public void aContextThatIsNoContextWrapperIsNotHandedToStoreDataToFile() throws Exception {
        Context plain = global.getContext().getBaseContext();
        assertTrue(!(plain instanceof android.content.ContextWrapper));
        byte[] token = body.getSecBodyDataNative(payload(4), KEY_TEXT, new ProtocalEntry(-1, "1.1.0"), key(0), plain);
        assertNotNull(token);
        assertEquals("ok", open(token, KEY_TEXT, signer.keyBytes, appKey(0), DEFAULT_SUITE)[0]);
        assertNull(ProtocolManager.recoverConfigFromCache());
    }

    /** Exit code and output of the packing tool's open-token command. */
    private static String[] openWithTool(Path tokenFile, int suite, String secretOption, String secret)
            throws Exception {
        Process p = new ProcessBuilder(TestKit.required("vraxeg.test.tool"), "open-token",
                "--token-file", tokenFile.toString(), "--imei", BodyTokens.IMEI, "--imsi", BodyTokens.IMSI,
                "--key-text", "tool-key", "--suite", String.format("0x%08x", suite),
                "--cert", signer.certificate.toString(), secretOption, secret, "--prefix", "2.0")
                .redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        return new String[] {Integer.toString(p.waitFor()), output};
    }

    private static String jsonText(byte[] utf8) {
        String text = new String(utf8, StandardCharsets.UTF_8);
        return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n") + "\"";
    }

    @Test
    public void theToolOpensTheTokensToTheSameFields() throws Exception {
        byte[] payload = utf8("order=42&amount=9.99");
        byte[] extra = utf8("extra-data-secret");
        Object[][] cases = {
            {0x00200001, key(0), "--app-key", TestPackages.APP_KEYS[0]},
            {0x00010800, new DataContext(0, 0, 0, extra), "--ext-data", "extra-data-secret"},
            {0x00100004, key(1), "--app-key", TestPackages.APP_KEYS[1]},
        };
        Path tokenFile = TestPackages.work().resolve("token.txt");
        for (Object[] c : cases) {
            int suite = (Integer) c[0];
            String where = "suite " + Integer.toHexString(suite);
            byte[] token = body.getSecBodyDataNative(payload, "tool-key", new ProtocalEntry(suite, "2.0.0"),
                    (DataContext) c[1], context);
            Files.write(tokenFile, token);
            String[] opened = openWithTool(tokenFile, suite, (String) c[2], (String) c[3]);
            if (secondLayerKeyIsWeak("tool-key", signer.keyBytes, utf8((String) c[3]), suite)) {
                // The seal failed on a weak Blowfish key: the prefix alone,
                // which the tool explains.
                assertEquals(where, "2.0", new String(token, StandardCharsets.UTF_8));
                assertEquals(where + ": " + opened[1], "1", opened[0]);
                assertTrue(where + ": " + opened[1], opened[1].contains("version prefix only"));
                continue;
            }
            assertEquals(where + ": " + opened[1], "0", opened[0]);
            String json = opened[1];
            List<String> want = new ArrayList<>(Arrays.asList(
                    "\"versionPrefix\": \"2.0\"",
                    "\"availableInternalMemory\": "
                            + MediaInfoUtil.getAvailableInternalMemorySize(),
                    "\"totalInternalMemory\": "
                            + MediaInfoUtil.getTotalInternalMemorySize(),
                    "\"length\": " + payload.length,
                    "\"hex\": \"" + BodyTokens.hex(payload) + "\"",
                    "\"text\": " + jsonText(payload),
                    "\"imei\": \"" + BodyTokens.IMEI + "\"",
                    "\"imsi\": \"" + BodyTokens.IMSI + "\"",
                    "\"empty\": \"\"",
                    "\"mac\": " + jsonText(BodyTokens.macText())));
            String[] volumes = {"alarm", "call", "music", "ring", "system"};
            for (int i = 0; i < 5; i++) {
                want.add("\"" + volumes[i] + "Volume\": " + BodyTokens.VOLUMES[2 * i]);
                want.add("\"" + volumes[i] + "VolumeMax\": " + BodyTokens.VOLUMES[2 * i + 1]);
            }
            String[] names = {"board", "brand", "device", "display_id", "incremental", "manufacturer", "model",
                "product_name", "release", "sdk", "tags"};
            for (int i = 0; i < names.length; i++) {
                want.add("\"" + names[i] + "\": " + jsonText(utf8(BodyTokens.PROPERTIES[i][1])));
            }
            for (String line : want) {
                assertTrue(where + " lacks " + line + " in\n" + json,
                        json.contains(line + ",\n") || json.contains(line + "\n"));
            }
            // Another secret: a clear error and exit code 1, unless it derives
            // the same layer keys (as in theQuerySelectsTheSecret).
            String[] wrong = openWithTool(tokenFile, suite, "--app-key", "not-the-secret");
            if (Arrays.equals(layerKeys("tool-key", signer.keyBytes, utf8((String) c[3]), suite),
                    layerKeys("tool-key", signer.keyBytes, utf8("not-the-secret"), suite))) {
                assertEquals(where + ": " + wrong[1], "0", wrong[0]);
                assertTrue(where + ": " + wrong[1],
                        wrong[1].contains("\"hex\": \"" + BodyTokens.hex(payload) + "\""));
            } else {
                assertEquals(where, "1", wrong[0]);
                assertTrue(where + ": " + wrong[1], wrong[1].startsWith("error: the token does not open"));
            }
        }
    }

    @Test
    public void badInput() throws Exception {
        ProtocalEntry valid = new ProtocalEntry(DEFAULT_SUITE, "1.1.0");
        byte[] payload = payload(16);
        // Any null argument: null, no exception.
        assertNull(body.getSecBodyDataNative(null, KEY_TEXT, valid, key(0), context));
        assertNull(body.getSecBodyDataNative(payload, null, valid, key(0), context));
        assertNull(body.getSecBodyDataNative(payload, KEY_TEXT, null, key(0), context));
        assertNull(body.getSecBodyDataNative(payload, KEY_TEXT, valid, null, context));
        assertNull(body.getSecBodyDataNative(payload, KEY_TEXT, valid, key(0), null));
        // An entry whose version is null cannot be read: null, no exception.
        assertNull(seal(payload, new ProtocalEntry(DEFAULT_SUITE, null), key(0)));
        assertNull(seal(payload, new ProtocalEntry(-1, null), key(0)));
        assertNull(ProtocolManager.recoverConfigFromCache());
        // An empty key text is the method's own failure.
        assertRaises(errorText("getSecBodyDataNative", -33, 0),
                () -> body.getSecBodyDataNative(payload, "", valid, key(0), context));
        // No application key for the query: the store's failure stands.
        assertRaises(errorText("_NS_Pb_0_", -111, 0), () -> seal(payload, valid, key(7)));
    }

    static String errorText(String tag, int code, int extra) {
        return "functionName:" + tag + ":errorCode:" + code + ":extraData:" + extra + ":preserve:0";
    }
}
