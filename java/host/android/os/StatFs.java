package android.os;

import java.io.File;

/** Host stand-in: the sizes of the file system that holds a path. */
public class StatFs {
    private final File path;

    public StatFs(String path) {
        if (path == null || !new File(path).exists()) {
            throw new IllegalArgumentException("Invalid path: " + path);
        }
        this.path = new File(path);
    }

    public long getAvailableBytes() {
        return path.getUsableSpace();
    }

    public long getTotalBytes() {
        return path.getTotalSpace();
    }
}
