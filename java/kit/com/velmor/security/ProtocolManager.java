package com.velmor.security;

import android.content.ContextWrapper;

/**
 * Which protocol the security body uses: the entry the app set last, the
 * one stored from it, or the built-in one.
 *
 * The library asks here when a request's ProtocalEntry does not name a
 * valid cipher suite: first recoverConfigFromCache, then
 * recoverConfigFromOrg, and it stores what it recovered with
 * storeDataToFile. The stored entry lives for the life of the process.
 * Every method returns a copy; none throws.
 */
public final class ProtocolManager {
    /**
     * The built-in entry: first layer AES-128 (low half 0x0001), second layer
     * CAST5 (high half 0x0001), version "1.1.0".
     */
    public static final int DEFAULT_EP = 0x00010001;
    public static final String DEFAULT_VERSION = "1.1.0";

    private static ProtocalEntry current;
    private static ProtocalEntry stored;

    private ProtocolManager() {
    }

    /** Sets the entry the next storeDataToFile keeps. */
    public static synchronized void setCurrent(ProtocalEntry entry) {
        current = copy(entry);
    }

    /** Forgets the current and the stored entry. */
    public static synchronized void reset() {
        current = null;
        stored = null;
    }

    /** The stored entry, or null when none was stored. */
    public static synchronized ProtocalEntry recoverConfigFromCache() {
        return copy(stored);
    }

    /** The built-in entry. */
    public static ProtocalEntry recoverConfigFromOrg() {
        return new ProtocalEntry(DEFAULT_EP, DEFAULT_VERSION);
    }

    /**
     * Keeps the current entry, or the built-in one when the app set none, as
     * the stored entry: 0 when kept, -1 for a null context (nothing kept).
     */
    public static synchronized int storeDataToFile(ContextWrapper context) {
        if (context == null) {
            return -1;
        }
        stored = current != null ? copy(current) : recoverConfigFromOrg();
        return 0;
    }

    private static ProtocalEntry copy(ProtocalEntry entry) {
        return entry == null ? null : new ProtocalEntry(entry.ep, entry.v);
    }
}
