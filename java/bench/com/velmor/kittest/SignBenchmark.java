package com.velmor.kittest;

import com.velmor.securityjni.impl.CImplSecretUtil;
import com.velmor.securityjni.tools.DataContext;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.Arrays;

/**
 * getZubSignByte against what an app would write instead: MD5 of
 * secret || data || secret in upper-case hex with MessageDigest. Plain
 * Java: warm-up, then paired rounds of many calls (PairedRounds), with the
 * goals: at most 1.2 times the Java side at 100 bytes, at most even at
 * 1 KB. Also reports how long the first native call (the initialisation)
 * took, and, when vraxeg.bench.floor names it, the floor: the same JNI
 * crossings and digest without the store (JniFloor), against the Java
 * side and against getZubSignByte.
 */
public final class SignBenchmark {
    private static final int WARMUP = 50_000;
    private static final int ROUNDS = 15;
    private static final int CALLS = 20_000;
    private static final char[] HEX = "0123456789ABCDEF".toCharArray();
    private static volatile Object sink;

    private SignBenchmark() {
    }

    interface Sign {
        byte[] sign(byte[] data) throws Exception;
    }

    static byte[] pureJava(byte[] secret, byte[] data) throws Exception {
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(secret);
        md5.update(data);
        md5.update(secret);
        byte[] digest = md5.digest();
        byte[] out = new byte[32];
        for (int i = 0; i < 16; i++) {
            out[2 * i] = (byte) HEX[(digest[i] >> 4) & 0xf];
            out[2 * i + 1] = (byte) HEX[digest[i] & 0xf];
        }
        return out;
    }

    static double round(Sign sign, byte[] data) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < CALLS; i++) {
            sink = sign.sign(data);
        }
        return (System.nanoTime() - start) / (double) CALLS;
    }

    // The floor's own copy of round: were it to pass through round, that
    // loop's call would see a third receiver and the JIT would inline none.
    static double roundFloor(Sign sign, byte[] data) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < CALLS; i++) {
            sink = sign.sign(data);
        }
        return (System.nanoTime() - start) / (double) CALLS;
    }

    /** Paired rounds of the two sides after a common warm-up. */
    static PairedRounds.Result measure(Sign ours, Sign reference, byte[] data) throws Exception {
        return measure(ours, reference, r -> round(ours, data), r -> round(reference, data), data);
    }

    static PairedRounds.Result measure(Sign ours, Sign reference, PairedRounds.Round ourRound,
            PairedRounds.Round referenceRound, byte[] data) throws Exception {
        for (int i = 0; i < WARMUP; i++) {
            sink = ours.sign(data);
            sink = reference.sign(data);
        }
        return PairedRounds.measure(ourRound, referenceRound, ROUNDS);
    }

    /**
     * The native side alone for the given seconds after a warm-up, for a
     * sampling profiler: "profile <size> <seconds>".
     */
    static void profile(CImplSecretUtil util, DataContext key, int size, double seconds) throws Exception {
        byte[] data = new byte[size];
        for (int i = 0; i < WARMUP; i++) {
            sink = util.getZubSignByte(data, key);
        }
        System.out.println("profiling");
        System.out.flush();
        long end = System.nanoTime() + (long) (seconds * 1e9);
        long calls = 0;
        while (System.nanoTime() < end) {
            for (int i = 0; i < 1000; i++) {
                sink = util.getZubSignByte(data, key);
            }
            calls += 1000;
        }
        System.out.printf("%d calls, %.0f ns per call%n", calls, seconds * 1e9 / calls);
    }

    public static void main(String[] args) throws Exception {
        TestPackages.Signer signer = TestPackages.signer("bench");
        Path apk = TestPackages.signedPackage("bench", TestPackages.entries(TestPackages.image(signer)), signer);
        CountingKit kit = new CountingKit(apk);
        CImplSecretUtil util = kit.secretUtil;
        DataContext key = new DataContext(0, 0, 0, null);
        byte[] secret = TestPackages.SECRETS[0].getBytes(StandardCharsets.UTF_8);

        long start = System.nanoTime();
        byte[] first = util.getZubSignByte(new byte[100], key);
        double initMillis = (System.nanoTime() - start) / 1e6;
        if (!Arrays.equals(first, pureJava(secret, new byte[100]))) {
            throw new AssertionError("the native and the Java signatures differ");
        }
        System.out.printf("first native call (initialisation included): %.2f ms (goal <= 2)%s%n",
                initMillis, initMillis <= 2 ? "" : " MISSED");

        if (args.length == 3 && args[0].equals("profile")) {
            profile(util, key, Integer.parseInt(args[1]), Double.parseDouble(args[2]));
            return;
        }
        boolean floor = JniFloor.load(secret);
        if (floor && !Arrays.equals(JniFloor.sign(new byte[100], key), first)) {
            throw new AssertionError("the floor's and the library's signatures differ");
        }
        for (int size : new int[] {100, 1024}) {
            byte[] data = new byte[size];
            for (int i = 0; i < size; i++) {
                data[i] = (byte) (i * 31 + 7);
            }
            Sign ours = d -> util.getZubSignByte(d, key);
            Sign java = d -> pureJava(secret, d);
            PairedRounds.Result result = measure(ours, java, data);
            System.out.printf("getZubSignByte/%d: native %.0f ns, pure Java %.0f ns, %s%n",
                    size, result.ours, result.reference, result.ratioText(size < 1024 ? 1.2 : 1.0));
            if (!floor) {
                continue;
            }
            Sign bare = d -> JniFloor.sign(d, key);
            PairedRounds.Round bareRound = r -> roundFloor(bare, data);
            PairedRounds.Result bareToJava = measure(bare, java, bareRound, r -> round(java, data), data);
            PairedRounds.Result oursToBare = measure(ours, bare, r -> round(ours, data), bareRound, data);
            System.out.printf("  floor (the same crossings and digest, no store): %.0f ns, ratio to pure Java %.2f"
                    + " (middle half %.2f-%.2f); getZubSignByte over the floor: %.2f, %.0f ns%n",
                    bareToJava.ours, bareToJava.ratio, bareToJava.ratioLow, bareToJava.ratioHigh,
                    oursToBare.ratio, oursToBare.difference);
        }
    }
}
