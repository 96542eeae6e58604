package com.velmor.kittest;

import android.content.SharedPreferences;
import com.velmor.host.FileSharedPreferences;
import java.nio.file.Paths;

/**
 * Commits batches to a preferences file until it is killed: every batch
 * sets keys k0 ... k(n-1) to the batch's number, with long values so that
 * each write takes a while. Prints "ready" after the first batch. Arguments:
 * file, n.
 */
public final class PreferencesWriterMain {
    private PreferencesWriterMain() {
    }

    public static void main(String[] args) {
        SharedPreferences preferences = FileSharedPreferences.forFile(Paths.get(args[0]));
        int keys = Integer.parseInt(args[1]);
        String padding = "p".repeat(2000);
        for (long batch = 1; ; batch++) {
            SharedPreferences.Editor editor = preferences.edit();
            for (int k = 0; k < keys; k++) {
                editor.putString("k" + k, batch + ":" + padding);
            }
            if (!editor.commit()) {
                System.exit(3);
            }
            if (batch == 1) {
                System.out.println("ready");
                System.out.flush();
            }
        }
    }
}
