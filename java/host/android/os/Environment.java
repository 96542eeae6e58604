package android.os;

import java.io.File;

/**
 * Host stand-in: the data directory is the Java property
 * "vraxeg.dataDirectory", else the temporary directory.
 */
public class Environment {
    public static final String DATA_DIRECTORY_PROPERTY = "vraxeg.dataDirectory";

    public static File getDataDirectory() {
        return new File(System.getProperty(DATA_DIRECTORY_PROPERTY, System.getProperty("java.io.tmpdir")));
    }
}
