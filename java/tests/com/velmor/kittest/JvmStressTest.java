package com.velmor.kittest;

import static com.velmor.kittest.BodyTokens.assertSealedTo;
import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static com.velmor.kittest.InitSignedPackageTest.errorText;
import static com.velmor.kittest.TestPackages.digest;
import static com.velmor.kittest.TestPackages.hex;
import static com.velmor.kittest.TestPackages.utf8;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import android.content.Context;
import com.velmor.host.PackageFileContext;
import com.velmor.security.ProtocalEntry;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplDynamicData;
import com.velmor.securityjni.impl.CImplSecretUtil;
import com.velmor.securityjni.impl.CImplSecurityBody;
import com.velmor.securityjni.impl.CImplSecurityCheck;
import com.velmor.securityjni.impl.CImplStaticData;
import com.velmor.securityjni.impl.CImplUtilKQ;
import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.DataContext;
import com.velmor.securityjni.tools.RetObject;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.Test;

/**
 * 32 threads through every family of the kit's methods at once, in a heap
 * small enough (the JVM is started with -Xmx64m) that collections keep
 * moving the arrays the natives work on, for vraxeg.test.stressSeconds (10
 * unless set). Every answer equals what the JDK computes or, where the
 * scheme is the library's own, what one thread got before the others
 * started; the same inputs reach every thread. The resident set at the end
 * of the steady phase is within vraxeg.test.rssGrowthMb (48 unless set) of
 * where it began. JNI misuse, a local reference overflow among it, shows
 * as -Xcheck:jni warnings, which fail the run.
 */
public class JvmStressTest {
    static final int THREADS = 32;
    private static final String KEY_TEXT = "stress-key-\u00fc";
    private static final int SHARED_INT = 4242;
    private static final int[] SUITES = {0x00200040, 0x00010001, 0x00020800, 0x00100004};
    private static final int KEYS = 2;

    /** One call of one family: thread and round choose the inputs. */
    private interface Family {
        void run(int thread, int round) throws Exception;
    }

    private static final class NamedFamily {
        final String name;
        final Family family;

        NamedFamily(String name, Family family) {
            this.name = name;
            this.family = family;
        }
    }

    private static byte[][] inputs() {
        int[] lengths = {1, 17, 100, 1000, 3000};
        byte[][] out = new byte[lengths.length + 1][];
        for (int i = 0; i < lengths.length; i++) {
            out[i] = new byte[lengths[i]];
            for (int b = 0; b < lengths[i]; b++) {
                out[i][b] = (byte) (b * 131 + i * 7 + 1);
            }
        }
        out[lengths.length] = utf8("a=b=c&d=e&");
        return out;
    }

    private static final byte[][] INPUTS = inputs();

    private static DataContext key(int index) {
        return new DataContext(index, 0, 0, null);
    }

    private static String ascii(byte[] bytes) {
        return new String(bytes, StandardCharsets.ISO_8859_1);
    }

    private static byte[] secret(int index) {
        return utf8(TestPackages.SECRETS[index]);
    }

    /** PutN's text: AES-128 CBC, key and IV the first 16 hex digits of MD5(secret). */
    private static String sealed(int index, byte[] plain) throws Exception {
        byte[] k = utf8(hex(digest("MD5", secret(index)), false).substring(0, 16));
        Cipher cipher = Cipher.getInstance("AES/CBC/PKCS5Padding");
        cipher.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(k, "AES"), new IvParameterSpec(k));
        return Base64.getEncoder().encodeToString(cipher.doFinal(plain));
    }

    /** VmRSS of /proc/self/status, in kB. */
    private static long residentKb() throws Exception {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"), StandardCharsets.US_ASCII)) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new AssertionError("no VmRSS in /proc/self/status");
    }

    private static long collections() {
        long n = 0;
        for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
            n += Math.max(0, gc.getCollectionCount());
        }
        return n;
    }

    @Test
    public void everyFamilyOnThirtyTwoThreadsAgreesAndHoldsItsMemory() throws Exception {
        BodyTokens.setUpDevice();
        TestPackages.Signer signer = TestPackages.signer("stress");
        Path apk = TestPackages.signedPackage("stress", TestPackages.entries(TestPackages.image(signer)), signer);
        GlobalInit.loadLibrary();
        PackageFileContext base = new PackageFileContext(apk.toString(), TestPackages.PACKAGE_NAME,
                TestPackages.work().resolve("stress-data"));
        GlobalInit global = TestPackages.global(base);
        global.setDeviceIds(BodyTokens.IMEI, BodyTokens.IMSI);
        CImplStaticData staticData = new CImplStaticData(global);
        CImplSecretUtil secretUtil = new CImplSecretUtil(global);
        CImplSecurityCheck securityCheck = new CImplSecurityCheck(global);
        CImplUtilKQ utilKQ = new CImplUtilKQ(global);
        CImplDynamicData dynamic = new CImplDynamicData(global);
        CImplSecurityBody body = new CImplSecurityBody(global);
        SecurityTestCode testCode = new SecurityTestCode(global);
        Context bodyContext = BodyTokens.audioContext(global.getContext());

        // What the JDK says, and what one thread gets for the library's own schemes.
        int n = INPUTS.length;
        String[][] zubSign = new String[KEYS][n];
        String[][] externalSha1 = new String[KEYS][n];
        String[][] zubToken = new String[KEYS][n];
        String[][] putN = new String[KEYS][n];
        String[][] signNative = new String[KEYS][n];
        String[][] checkSignature = new String[KEYS][n];
        byte[] signParameters = utf8("ECODE=E7^API=a^V=1^IMEI=i=x^IMSI=s^TIME=t");
        for (int k = 0; k < KEYS; k++) {
            byte[] appKey = utf8(TestPackages.APP_KEYS[k]);
            byte[] h1 = utf8(hex(digest("MD5", secret(k)), false));
            for (int j = 0; j < n; j++) {
                zubSign[k][j] = hex(digest("MD5", secret(k), INPUTS[j], secret(k)), true);
                externalSha1[k][j] = hex(digest("SHA-1", secret(k), INPUTS[j], secret(k)), false);
                zubToken[k][j] = hex(digest("MD5", appKey, h1, INPUTS[j], utf8("k=v&")), false);
                putN[k][j] = sealed(k, INPUTS[j]);
                signNative[k][j] = secretUtil.getSignNative(signParameters, INPUTS[j], key(k));
                checkSignature[k][j] = securityCheck.getCheckSignatureNative("12345-" + j, key(k));
            }
        }
        String publicKeyHex = hex(signer.keyBytes, true);
        String publicKeyDigest = hex(digest("SHA-1", signer.keyBytes), false);
        assertEquals(0, dynamic.putIntNative("shared", SHARED_INT));

        List<NamedFamily> families = new ArrayList<>();
        families.add(new NamedFamily("static data", (t, i) -> {
            int k = (t + i) % KEYS;
            assertArrayEquals(utf8(TestPackages.APP_KEYS[k]), staticData.getAppKeyByte(key(k)));
            assertArrayEquals(utf8(TestPackages.TTID), staticData.getTtidByte());
            assertArrayEquals(utf8(TestPackages.MMPID), staticData.getMMPidByte());
            assertArrayEquals(utf8(TestPackages.CHANNEL), staticData.getExtraDataByte("channel"));
            assertRaises(errorText("_NS_Pb_0_", -111, 0), () -> staticData.getAppKeyByte(key(7)));
        }));
        families.add(new NamedFamily("signing", (t, i) -> {
            int k = (t + i) % KEYS;
            int j = (t + i) % n;
            assertEquals(zubSign[k][j], ascii(secretUtil.getZubSignByte(INPUTS[j], key(k))));
            assertEquals(externalSha1[k][j],
                    ascii(secretUtil.getExternalSignByte(INPUTS[j], new DataContext(k, 2, 0, null))));
            assertEquals(zubToken[k][j], secretUtil.getZubToken(INPUTS[j], "k=v&", key(k)));
            assertEquals(signNative[k][j], secretUtil.getSignNative(signParameters, INPUTS[j], key(k)));
            assertEquals(checkSignature[k][j], securityCheck.getCheckSignatureNative("12345-" + j, key(k)));
            assertRaises(errorText("_XX_222_V_", -2, 0), () -> secretUtil.getZubSignByte(null, key(0)));
        }));
        families.add(new NamedFamily("secret encryption", (t, i) -> {
            int k = (t + i + 1) % KEYS;
            int j = (t * 3 + i) % n;
            byte[] sealedText = utilKQ.PutN(INPUTS[j], key(k));
            assertEquals(putN[k][j], ascii(sealedText));
            assertArrayEquals(INPUTS[j], utilKQ.GetN(sealedText, key(k)));
        }));
        // One put a round (each commit writes the preferences file through,
        // so puts are the slow part), the six types in turn; every type this
        // thread put so far reads back as its last put left it.
        families.add(new NamedFamily("dynamic store", (t, i) -> {
            switch (i % 6) {
                case 0:
                    assertEquals(0, dynamic.putIntNative("i" + t, i));
                    break;
                case 1:
                    assertEquals(0, dynamic.putLongNative("j" + t, (long) i << 33));
                    break;
                case 2:
                    assertEquals(0, dynamic.putFloatNative("f" + t, i + 0.5f));
                    break;
                case 3:
                    assertEquals(0, dynamic.putBooleanNative("z" + t, i % 4 == 3));
                    break;
                case 4:
                    assertEquals(0, dynamic.putStringNative("s" + t, "v" + i + "-\u00e9"));
                    break;
                default:
                    assertEquals(0, dynamic.putByteArrayNative("b" + t, INPUTS[(t + i) % n]));
                    break;
            }
            for (int type = 0; type < 6 && type <= i; type++) {
                int last = i - Math.floorMod(i - type, 6);
                switch (type) {
                    case 0:
                        assertEquals(last, dynamic.getIntNative("i" + t));
                        break;
                    case 1:
                        assertEquals((long) last << 33, dynamic.getLongNative("j" + t));
                        break;
                    case 2:
                        assertEquals(last + 0.5f, dynamic.getFloatNative("f" + t), 0f);
                        break;
                    case 3:
                        assertEquals(last % 4 == 3, dynamic.getBooleanNative("z" + t));
                        break;
                    case 4:
                        assertArrayEquals(utf8("v" + last + "-\u00e9"), dynamic.getStringByte("s" + t));
                        break;
                    default:
                        assertArrayEquals(INPUTS[(t + last) % n], dynamic.getByteArrayNative("b" + t));
                        break;
                }
            }
            assertEquals(SHARED_INT, dynamic.getIntNative("shared"));
            assertRaises(errorText("_XX_AAA_D_DDsc45df_", -212, 0), () -> dynamic.getIntNative("never-put"));
        }));
        families.add(new NamedFamily("security body", (t, i) -> {
            int j = (t + i) % n;
            int suite = SUITES[(t + i) % SUITES.length];
            byte[] token = body.getSecBodyDataNative(INPUTS[j], KEY_TEXT, new ProtocalEntry(suite, "2.4.6"),
                    key(1), bodyContext);
            assertSealedTo("suite " + Integer.toHexString(suite), token, KEY_TEXT, signer.keyBytes,
                    utf8(TestPackages.APP_KEYS[1]), suite, "2.4", INPUTS[j]);
        }));
        families.add(new NamedFamily("public key", (t, i) -> {
            RetObject parsed = testCode.getPublicKeyParse();
            assertEquals(0, parsed.errorCode);
            assertEquals(publicKeyHex, ascii(parsed.rightData));
            RetObject record = testCode.getPublicKeyStatic();
            assertEquals(0, record.errorCode);
            assertEquals(publicKeyDigest, ascii(record.rightData));
        }));

        long seconds = Long.getLong("vraxeg.test.stressSeconds", 10);
        long warmUpMillis = Math.max(2000, seconds * 200);
        long steadyMillis = Math.max(1000, seconds * 1000 - warmUpMillis);
        AtomicBoolean stop = new AtomicBoolean();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        CyclicBarrier start = new CyclicBarrier(THREADS + 1);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        List<Future<Integer>> rounds = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            final int thread = t;
            rounds.add(pool.submit(() -> {
                start.await(60, TimeUnit.SECONDS);
                int round = 0;
                while (!stop.get()) {
                    for (int f = 0; f < families.size() && !stop.get(); f++) {
                        NamedFamily family = families.get((thread + round + f) % families.size());
                        try {
                            family.family.run(thread, round);
                        } catch (Throwable e) {
                            failure.compareAndSet(null,
                                    new AssertionError(family.name + ", thread " + thread + ", round " + round, e));
                            stop.set(true);
                        }
                    }
                    round++;
                }
                return round;
            }));
        }
        start.await(60, TimeUnit.SECONDS);
        Thread.sleep(warmUpMillis);
        long rssBefore = residentKb();
        long collectionsBefore = collections();
        Thread.sleep(steadyMillis);
        long rssAfter = residentKb();
        long collectionsAfter = collections();
        stop.set(true);
        List<Integer> done = new ArrayList<>();
        for (Future<Integer> f : rounds) {
            done.add(f.get(120, TimeUnit.SECONDS));
        }
        pool.shutdown();
        if (failure.get() != null) {
            throw new AssertionError(failure.get());
        }
        System.out.printf("%d s; rounds per thread %s; resident %d kB then %d kB; %d collections%n", seconds, done,
                rssBefore, rssAfter, collectionsAfter - collectionsBefore);
        for (int r : done) {
            assertTrue("a thread never finished a round: " + done, r > 0);
        }
        assertTrue("no collection ran in the steady phase", collectionsAfter > collectionsBefore);
        long boundKb = Long.getLong("vraxeg.test.rssGrowthMb", 48) * 1024;
        assertTrue("resident set grew from " + rssBefore + " kB to " + rssAfter + " kB",
                rssAfter - rssBefore <= boundKb);
    }
}
