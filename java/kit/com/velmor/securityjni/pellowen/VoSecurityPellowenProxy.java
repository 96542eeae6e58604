package com.velmor.securityjni.pellowen;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;

/**
 * Receives the library's initialisation reports. It keeps the latest ones
 * for the app to read or forward; it never throws back into the library.
 */
public final class VoSecurityPellowenProxy {
    /** How many reports are kept; older ones are dropped. */
    public static final int KEPT_REPORTS = 16;

    /** One report, as the library sent it. */
    public static final class Report {
        public final String kind;
        public final String stage;
        public final String text;
        public final String version;

        Report(String kind, String stage, String text, String version) {
            this.kind = kind;
            this.stage = stage;
            this.text = text;
            this.version = version;
        }
    }

    private static final ArrayDeque<Report> reports = new ArrayDeque<>();

    private VoSecurityPellowenProxy() {
    }

    public static void PellowenUpload(String kind, String stage, String text, String version) {
        synchronized (reports) {
            if (reports.size() == KEPT_REPORTS) {
                reports.removeFirst();
            }
            reports.addLast(new Report(kind, stage, text, version));
        }
    }

    /** The kept reports, oldest first. */
    public static List<Report> recentReports() {
        synchronized (reports) {
            return new ArrayList<>(reports);
        }
    }

    public static void clearReports() {
        synchronized (reports) {
            reports.clear();
        }
    }
}
