package com.velmor.kittest;

import android.content.SharedPreferences;
import com.velmor.host.FileSharedPreferences;
import java.nio.file.Paths;

/**
 * Commits batches to a preferences file until it is killed: every batch
 * sets keys k0 ... k(n-1) to the batch's number, with long values so that
 * each write takes a while. Numbering goes on from the batch the file
 * holds. Prints "ready" once the file is open, then the number of every
 * batch once its commit returned. Arguments: file, n.
 */
public final class PreferencesWriterMain {
    private PreferencesWriterMain() {
    }

    public static void main(String[] args) {
        SharedPreferences preferences = FileSharedPreferences.forFile(Paths.get(args[0]));
        int keys = Integer.parseInt(args[1]);
        String padding = "p".repeat(2000);
        String held = preferences.getString("k0", "0:");
        System.out.println("ready");
        System.out.flush();
        for (long batch = Long.parseLong(held.substring(0, held.indexOf(':'))) + 1; ; batch++) {
            SharedPreferences.Editor editor = preferences.edit();
            for (int k = 0; k < keys; k++) {
                editor.putString("k" + k, batch + ":" + padding);
            }
            if (!editor.commit()) {
                System.exit(3);
            }
            System.out.println(batch);
            System.out.flush();
        }
    }
}
