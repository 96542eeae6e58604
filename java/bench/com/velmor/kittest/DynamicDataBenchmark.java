package com.velmor.kittest;

import android.content.Context;
import android.content.SharedPreferences;
import com.velmor.securityjni.impl.CImplDynamicData;
import java.util.Arrays;

/**
 * putIntNative + getIntNative round trips against what an app would do
 * without the store: the same int as decimal text in its own preferences,
 * unencrypted. Both sides persist through the same host preferences (every
 * commit written through to disk), so the ratio shows what the encryption
 * and the JNI crossings add. Plain Java: warm-up, then rounds; the median
 * round counts.
 */
public final class DynamicDataBenchmark {
    private static final int WARMUP = 2_000;
    private static final int ROUNDS = 11;
    private static final int CALLS = 500;
    private static volatile int sink;

    private DynamicDataBenchmark() {
    }

    interface RoundTrip {
        int run(int value) throws Exception;
    }

    /** Median nanoseconds per round trip. */
    static double measure(RoundTrip trip) throws Exception {
        for (int i = 0; i < WARMUP; i++) {
            check(trip, i);
        }
        double[] rounds = new double[ROUNDS];
        for (int r = 0; r < ROUNDS; r++) {
            long start = System.nanoTime();
            for (int i = 0; i < CALLS; i++) {
                check(trip, r * CALLS + i);
            }
            rounds[r] = (System.nanoTime() - start) / (double) CALLS;
        }
        Arrays.sort(rounds);
        return rounds[ROUNDS / 2];
    }

    private static void check(RoundTrip trip, int value) throws Exception {
        int back = trip.run(value);
        if (back != value) {
            throw new AssertionError("put " + value + ", got " + back);
        }
        sink = back;
    }

    public static void main(String[] args) throws Exception {
        DynamicKit kit = DynamicKit.create("bench", TestPackages.work().resolve("data"), true);
        CImplDynamicData data = kit.data;
        SharedPreferences plain = kit.base.getSharedPreferences("plain", Context.MODE_PRIVATE);

        long start = System.nanoTime();
        data.putIntNative("volume", -1);
        System.out.printf("first native call (initialisation included): %.2f ms%n", (System.nanoTime() - start) / 1e6);

        double ours = measure(v -> {
            data.putIntNative("volume", v);
            return data.getIntNative("volume");
        });
        double reference = measure(v -> {
            plain.edit().putString("volume%I", Integer.toString(v)).commit();
            return Integer.parseInt(plain.getString("volume%I", null));
        });
        System.out.printf("putIntNative+getIntNative: native %.0f ns, plain preferences %.0f ns, ratio %.2f (goal <= 3)%n",
                ours, reference, ours / reference);
    }
}
