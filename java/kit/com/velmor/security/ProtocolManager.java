package com.velmor.security;

import android.content.ContextWrapper;

/**
 * Which protocol the security body uses: the entry the app set last, the
 * one stored from it, or the built-in one.
 */
public final class ProtocolManager {
    /** The built-in entry: suite word 0, version "1.1.0". */
    public static final int DEFAULT_EP = 0;
    public static final String DEFAULT_VERSION = "1.1.0";

    private static ProtocalEntry current;
    private static ProtocalEntry stored;

    private ProtocolManager() {
    }

    /** Sets the entry the next storeDataToFile keeps. */
    public static synchronized void setCurrent(ProtocalEntry entry) {
        current = entry == null ? null : new ProtocalEntry(entry.ep, entry.v);
    }

    /** The stored entry, or null when none was stored. */
    public static synchronized ProtocalEntry recoverConfigFromCache() {
        return stored == null ? null : new ProtocalEntry(stored.ep, stored.v);
    }

    /** The built-in entry. */
    public static ProtocalEntry recoverConfigFromOrg() {
        return new ProtocalEntry(DEFAULT_EP, DEFAULT_VERSION);
    }

    /** Keeps the current entry; 0 when one was kept, -1 when there is none. */
    public static synchronized int storeDataToFile(ContextWrapper context) {
        if (current == null) {
            return -1;
        }
        stored = new ProtocalEntry(current.ep, current.v);
        return 0;
    }
}
