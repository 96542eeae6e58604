package com.velmor.demo;

/**
 * A co-loaded native component of the demo app (safe_extend_component.c):
 * it finds the already loaded library, reads its GlobalName table and asks
 * slot 23 for a SafeExtend envelope, as a component of an app would.
 */
final class SafeExtendComponent {
    private SafeExtendComponent() {
    }

    /** Loads the component from path; false (with the reason printed) when it cannot. */
    static boolean load(String path) {
        try {
            System.load(path);
            return true;
        } catch (UnsatisfiedLinkError e) {
            System.out.println("  (component not loaded: " + e.getMessage() + ")");
            return false;
        }
    }

    /**
     * The envelope of data under the texts a and b, made through slot 23 of
     * the library at libraryPath (already loaded); null when the slot is
     * empty or the envelope yields nothing.
     */
    static native String envelope(String libraryPath, byte[] data, String a, String b);
}
