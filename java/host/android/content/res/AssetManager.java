package android.content.res;

import java.io.ByteArrayInputStream;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.io.InputStream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/** Host stand-in: reads the assets/ entries of a package file. */
public final class AssetManager implements AutoCloseable {
    private final String packagePath;

    /** Host only: the platform makes its AssetManager itself. */
    public AssetManager(String packagePath) {
        this.packagePath = packagePath;
    }

    /** The asset's bytes; FileNotFoundException when the package lacks it. */
    public InputStream open(String fileName) throws IOException {
        try (ZipFile zip = new ZipFile(packagePath)) {
            ZipEntry entry = zip.getEntry("assets/" + fileName);
            if (entry == null || entry.isDirectory()) {
                throw new FileNotFoundException(fileName);
            }
            try (InputStream in = zip.getInputStream(entry)) {
                return new ByteArrayInputStream(in.readAllBytes());
            }
        }
    }

    @Override
    public void close() {
    }
}
