package android.os;

import java.io.BufferedReader;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Host stand-in: the platform's system properties, read from the property
 * file the native library reads off the device (build.prop format: one
 * key=value a line, '#' comments, the last line of a key wins). The file is
 * named by the Java property "vraxeg.systemProperties", else by the
 * environment variable VRAXEG_SYSTEM_PROPERTIES; values are cut to 91
 * characters as on the platform.
 */
public final class SystemProperties {
    public static final String FILE_PROPERTY = "vraxeg.systemProperties";
    public static final String FILE_VARIABLE = "VRAXEG_SYSTEM_PROPERTIES";
    private static final int VALUE_MAX = 91;

    private SystemProperties() {
    }

    /** The value of key, or def when it is not set (or empty). */
    public static String get(String key, String def) {
        String path = System.getProperty(FILE_PROPERTY, System.getenv(FILE_VARIABLE));
        if (key == null || path == null || path.isEmpty()) {
            return def;
        }
        String value = null;
        try (BufferedReader in = Files.newBufferedReader(Paths.get(path), StandardCharsets.UTF_8)) {
            String line;
            while ((line = in.readLine()) != null) {
                String trimmed = line.stripLeading();
                int equals = trimmed.indexOf('=');
                if (trimmed.startsWith("#") || equals < 0) {
                    continue;
                }
                if (trimmed.substring(0, equals).strip().equals(key)) {
                    value = trimmed.substring(equals + 1);
                }
            }
        } catch (IOException e) {
            return def;
        }
        if (value == null || value.isEmpty()) {
            return def;
        }
        return value.length() > VALUE_MAX ? value.substring(0, VALUE_MAX) : value;
    }

    public static String get(String key) {
        return get(key, "");
    }
}
