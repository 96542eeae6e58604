package com.velmor.kittest;

import java.util.Arrays;

/**
 * Rounds of two sides run back to back, which one goes first alternating:
 * on a shared machine a slow spell then hits both sides of a round rather
 * than one side of the whole comparison. The ratio is the median of the
 * per-round ratios, its spread the middle half of the rounds.
 */
final class PairedRounds {
    private PairedRounds() {
    }

    /** One round of one side: nanoseconds per call. */
    interface Round {
        double run(int round) throws Exception;
    }

    static final class Result {
        final double ours;       // median ns per call
        final double reference;  // median ns per call
        final double ratio;      // median of the per-round ratios
        final double ratioLow;   // first quartile
        final double ratioHigh;  // third quartile
        final double difference; // median of the per-round differences, ns

        Result(double[] a, double[] b) {
            double[] ratios = new double[a.length];
            double[] differences = new double[a.length];
            for (int r = 0; r < a.length; r++) {
                ratios[r] = a[r] / b[r];
                differences[r] = a[r] - b[r];
            }
            ours = quantile(a, 0.5);
            reference = quantile(b, 0.5);
            ratio = quantile(ratios, 0.5);
            ratioLow = quantile(ratios, 0.25);
            ratioHigh = quantile(ratios, 0.75);
            difference = quantile(differences, 0.5);
        }

        /** "ratio 1.02 (middle half 0.98-1.05, goal <= 1.20)" and MISSED when the median is above. */
        String ratioText(double goal) {
            return String.format("ratio %.2f (middle half %.2f-%.2f, goal <= %.2f)%s",
                    ratio, ratioLow, ratioHigh, goal, ratio <= goal ? "" : " MISSED");
        }
    }

    static double quantile(double[] values, double q) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        double at = q * (sorted.length - 1);
        int low = (int) at;
        int high = Math.min(low + 1, sorted.length - 1);
        return sorted[low] + (at - low) * (sorted[high] - sorted[low]);
    }

    static Result measure(Round ours, Round reference, int rounds) throws Exception {
        double[] a = new double[rounds];
        double[] b = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            if (r % 2 == 0) {
                a[r] = ours.run(r);
                b[r] = reference.run(r);
            } else {
                b[r] = reference.run(r);
                a[r] = ours.run(r);
            }
        }
        return new Result(a, b);
    }
}
