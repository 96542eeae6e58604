package android.content.pm;

/** Host stand-in: package lookups. */
public abstract class PackageManager {
    public static final int GET_SIGNATURES = 0x00000040;

    public static class NameNotFoundException extends Exception {
        private static final long serialVersionUID = 1L;

        public NameNotFoundException() {
        }

        public NameNotFoundException(String name) {
            super(name);
        }
    }

    public abstract PackageInfo getPackageInfo(String packageName, int flags) throws NameNotFoundException;
}
