package com.velmor.kittest;

import android.content.Context;
import android.content.SharedPreferences;
import com.velmor.securityjni.impl.CImplDynamicData;
import java.util.concurrent.ConcurrentHashMap;

/**
 * putIntNative + getIntNative round trips against what an app would do
 * without the store: the same int as decimal text in its own preferences,
 * unencrypted. Both sides persist through the same host preferences (every
 * commit written through to disk), so the ratio shows what the encryption
 * and the JNI crossings add. Plain Java: warm-up, then paired rounds of the
 * two sides (PairedRounds; both see the same disk). A last line gives the
 * store's own cost over an in-memory map: the median of the per-round
 * differences.
 */
public final class DynamicDataBenchmark {
    private static final int WARMUP = 1_000;
    private static final int ROUNDS = 15;
    private static final int CALLS = 300;
    private static final int OWN_COST_GOAL_NS = 1_500;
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

    /** Paired rounds of the two sides after a warm-up of each. */
    static PairedRounds.Result measure(RoundTrip ours, RoundTrip reference, int calls) throws Exception {
        round(ours, 0, WARMUP);
        round(reference, 0, WARMUP);
        return PairedRounds.measure(r -> round(ours, r * calls, calls), r -> round(reference, r * calls, calls),
                ROUNDS);
    }

    /**
     * The map-backed round trip alone for the given seconds after a warm-up,
     * for a sampling profiler: "profile <seconds>".
     */
    static void profile(CImplDynamicData data, double seconds) throws Exception {
        RoundTrip trip = v -> {
            data.putIntNative("volume", v);
            return data.getIntNative("volume");
        };
        round(trip, 0, 20 * WARMUP);
        System.out.println("profiling");
        System.out.flush();
        long end = System.nanoTime() + (long) (seconds * 1e9);
        long calls = 0;
        while (System.nanoTime() < end) {
            round(trip, (int) calls, 1000);
            calls += 1000;
        }
        System.out.printf("%d round trips, %.0f ns each%n", calls, seconds * 1e9 / calls);
    }

    public static void main(String[] args) throws Exception {
        DynamicKit kit = DynamicKit.create("bench", TestPackages.work().resolve("data"), true);
        CImplDynamicData data = kit.data;
        SharedPreferences plain = kit.base.getSharedPreferences("plain", Context.MODE_PRIVATE);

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
        // The first native call runs the initialisation; made on the map so
        // that the host preferences' own first commit (class loading, a new
        // file on disk, all on the Java side) is timed apart.
        long start = System.nanoTime();
        inMemory.putIntNative("volume", -1);
        double firstMillis = (System.nanoTime() - start) / 1e6;
        System.out.printf("first native call (initialisation included): %.2f ms (goal <= 2)%s%n", firstMillis,
                firstMillis <= 2 ? "" : " MISSED");
        if (args.length == 2 && args[0].equals("profile")) {
            profile(inMemory, Double.parseDouble(args[1]));
            return;
        }
        start = System.nanoTime();
        data.putIntNative("volume", -1);
        System.out.printf("first put through the host preferences (their first commit): %.2f ms%n",
                (System.nanoTime() - start) / 1e6);

        PairedRounds.Result persisted = measure(v -> {
            data.putIntNative("volume", v);
            return data.getIntNative("volume");
        }, v -> {
            plain.edit().putString("volume%I", Integer.toString(v)).commit();
            return Integer.parseInt(plain.getString("volume%I", null));
        }, CALLS);
        System.out.printf("putIntNative+getIntNative: native %.0f ns, plain preferences %.0f ns, %s%n",
                persisted.ours, persisted.reference, persisted.ratioText(3));

        ConcurrentHashMap<String, String> plainTexts = new ConcurrentHashMap<>();
        PairedRounds.Result memory = measure(v -> {
            inMemory.putIntNative("volume", v);
            return inMemory.getIntNative("volume");
        }, v -> {
            plainTexts.put("volume%I", Integer.toString(v));
            return Integer.parseInt(plainTexts.get("volume%I"));
        }, 20 * CALLS);
        System.out.printf("without persistence (a map): native %.0f ns, plain map %.0f ns, "
                + "the kit's own cost %.0f ns (goal <= %d)%s%n", memory.ours, memory.reference, memory.difference,
                OWN_COST_GOAL_NS, memory.difference <= OWN_COST_GOAL_NS ? "" : " MISSED");
    }
}
