package com.velmor.kittest;

import android.content.Context;
import android.content.SharedPreferences;
import com.velmor.securityjni.impl.CImplDynamicData;
import java.util.Arrays;
import java.util.concurrent.ConcurrentHashMap;

/**
 * putIntNative + getIntNative round trips against what an app would do
 * without the store: the same int as decimal text in its own preferences,
 * unencrypted. Both sides persist through the same host preferences (every
 * commit written through to disk), so the ratio shows what the encryption
 * and the JNI crossings add. Plain Java: warm-up, then rounds of the two
 * sides in turn (so both see the same disk), the median round counting.
 * A last line gives the store's own cost over an in-memory map.
 */
public final class DynamicDataBenchmark {
    private static final int WARMUP = 1_000;
    private static final int ROUNDS = 15;
    private static final int CALLS = 300;
    private static volatile int sink;

    private DynamicDataBenchmark() {
    }

    interface RoundTrip {
        int run(int value) throws Exception;
    }

    private static double round(RoundTrip trip, int first, int calls) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            int value = first + i;
            int back = trip.run(value);
            if (back != value) {
                throw new AssertionError("put " + value + ", got " + back);
            }
            sink = back;
        }
        return (System.nanoTime() - start) / (double) calls;
    }

    /** Median nanoseconds per round trip of each side, rounds taken in turn. */
    static double[] measure(RoundTrip ours, RoundTrip reference, int calls) throws Exception {
        round(ours, 0, WARMUP);
        round(reference, 0, WARMUP);
        double[] a = new double[ROUNDS];
        double[] b = new double[ROUNDS];
        for (int r = 0; r < ROUNDS; r++) {
            a[r] = round(ours, r * calls, calls);
            b[r] = round(reference, r * calls, calls);
        }
        Arrays.sort(a);
        Arrays.sort(b);
        return new double[] {a[ROUNDS / 2], b[ROUNDS / 2]};
    }

    public static void main(String[] args) throws Exception {
        DynamicKit kit = DynamicKit.create("bench", TestPackages.work().resolve("data"), true);
        CImplDynamicData data = kit.data;
        SharedPreferences plain = kit.base.getSharedPreferences("plain", Context.MODE_PRIVATE);

        long start = System.nanoTime();
        data.putIntNative("volume", -1);
        System.out.printf("first native call (initialisation included): %.2f ms%n", (System.nanoTime() - start) / 1e6);

        double[] persisted = measure(v -> {
            data.putIntNative("volume", v);
            return data.getIntNative("volume");
        }, v -> {
            plain.edit().putString("volume%I", Integer.toString(v)).commit();
            return Integer.parseInt(plain.getString("volume%I", null));
        }, CALLS);
        System.out.printf("putIntNative+getIntNative: native %.0f ns, plain preferences %.0f ns, ratio %.2f (goal <= 3)%n",
                persisted[0], persisted[1], persisted[0] / persisted[1]);

        ConcurrentHashMap<String, String> texts = new ConcurrentHashMap<>();
        CImplDynamicData inMemory = new CImplDynamicData(kit.global) {
            @Override
            public String GetString(String key) {
                return texts.get(key);
            }

            @Override
            public void SetString(String key, String value) {
                texts.put(key, value);
            }
        };
        ConcurrentHashMap<String, String> plainTexts = new ConcurrentHashMap<>();
        double[] memory = measure(v -> {
            inMemory.putIntNative("volume", v);
            return inMemory.getIntNative("volume");
        }, v -> {
            plainTexts.put("volume%I", Integer.toString(v));
            return Integer.parseInt(plainTexts.get("volume%I"));
        }, 20 * CALLS);
        System.out.printf("without persistence (a map): native %.0f ns, plain map %.0f ns%n", memory[0], memory[1]);
    }
}
