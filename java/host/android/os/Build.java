package android.os;

/**
 * Host stand-in: the build facts, read once from the host property file
 * (SystemProperties) when the class is loaded; "unknown" when not set, as
 * on the platform.
 */
public class Build {
    public static final String UNKNOWN = "unknown";

    public static final String BOARD = get("ro.product.board");
    public static final String BRAND = get("ro.product.brand");
    public static final String DEVICE = get("ro.product.device");
    public static final String DISPLAY = get("ro.build.display.id");
    public static final String MANUFACTURER = get("ro.product.manufacturer");
    public static final String MODEL = get("ro.product.model");
    public static final String PRODUCT = get("ro.product.name");
    public static final String TAGS = get("ro.build.tags");

    /** The version facts. */
    public static class VERSION {
        public static final String INCREMENTAL = get("ro.build.version.incremental");
        public static final String RELEASE = get("ro.build.version.release");
        public static final String SDK = get("ro.build.version.sdk");
    }

    private static String get(String key) {
        return SystemProperties.get(key, UNKNOWN);
    }
}
