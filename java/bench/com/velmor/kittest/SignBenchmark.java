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
 * Java: warm-up, then rounds of many calls, the two sides alternating; the
 * median round counts, and the ratio is the median of the paired rounds.
 * Also reports how long the first native call (the initialisation) took.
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

    static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    /**
     * Median nanoseconds per call of each, and the median of the ratios of
     * rounds run back to back: on a shared machine a slow spell then hits
     * both sides of a ratio instead of one.
     */
    static double[] measure(Sign ours, Sign reference, byte[] data) throws Exception {
        for (int i = 0; i < WARMUP; i++) {
            sink = ours.sign(data);
            sink = reference.sign(data);
        }
        double[] oursRounds = new double[ROUNDS];
        double[] referenceRounds = new double[ROUNDS];
        double[] ratios = new double[ROUNDS];
        for (int r = 0; r < ROUNDS; r++) {
            oursRounds[r] = round(ours, data);
            referenceRounds[r] = round(reference, data);
            ratios[r] = oursRounds[r] / referenceRounds[r];
        }
        return new double[] {median(oursRounds), median(referenceRounds), median(ratios)};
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
        System.out.printf("first native call (initialisation included): %.2f ms%n", initMillis);

        for (int size : new int[] {100, 1024}) {
            byte[] data = new byte[size];
            for (int i = 0; i < size; i++) {
                data[i] = (byte) (i * 31 + 7);
            }
            double[] result = measure(d -> util.getZubSignByte(d, key), d -> pureJava(secret, d), data);
            System.out.printf("getZubSignByte/%d: native %.0f ns, pure Java %.0f ns, ratio %.2f%n",
                    size, result[0], result[1], result[2]);
        }
    }
}
