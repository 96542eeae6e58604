package com.velmor.host;

import android.content.Context;
import android.content.SharedPreferences;
import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import android.content.pm.Signature;
import android.content.res.AssetManager;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.cert.Certificate;
import java.security.cert.CertificateException;
import java.security.cert.CertificateFactory;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.Locale;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Host only: the base context of an app installed from one package file,
 * what the platform gives an app on a device.
 */
public class PackageFileContext extends Context {
    /** System property naming the directory under which apps keep their data. */
    public static final String DATA_ROOT_PROPERTY = "com.velmor.host.dataRoot";

    private final String packagePath;
    private final String packageName;
    private final Path dataDir;
    private Context applicationContext;

    /**
     * The app's data directory is &lt;root&gt;/&lt;package name&gt;: the root
     * is {@link #DATA_ROOT_PROPERTY} when set, else
     * &lt;java.io.tmpdir&gt;/vraxeg-host-data.
     */
    public PackageFileContext(String packagePath, String packageName) {
        this(packagePath, packageName, defaultDataRoot().resolve(packageName));
    }

    public PackageFileContext(String packagePath, String packageName, Path dataDir) {
        this.packagePath = packagePath;
        this.packageName = packageName;
        this.dataDir = dataDir;
        this.applicationContext = this;
    }

    private static Path defaultDataRoot() {
        String root = System.getProperty(DATA_ROOT_PROPERTY);
        if (root != null && !root.isEmpty()) {
            return Paths.get(root);
        }
        return Paths.get(System.getProperty("java.io.tmpdir"), "vraxeg-host-data");
    }

    /** Where the app keeps its files, as /data/data/&lt;package&gt; on a device. */
    public Path getDataDir() {
        return dataDir;
    }

    /** The file behind the preferences of that name. */
    public Path sharedPreferencesFile(String name) {
        return dataDir.resolve("shared_prefs").resolve(name + ".properties");
    }

    /** The context getApplicationContext answers; this one by default. */
    public void setApplicationContext(Context context) {
        applicationContext = context;
    }

    @Override
    public String getPackageCodePath() {
        return packagePath;
    }

    @Override
    public String getPackageName() {
        return packageName;
    }

    @Override
    public Context getApplicationContext() {
        return applicationContext;
    }

    @Override
    public AssetManager getAssets() {
        return new AssetManager(packagePath);
    }

    @Override
    public PackageManager getPackageManager() {
        return new PackageFileManager();
    }

    /** Kept in {@link #sharedPreferencesFile}; only MODE_PRIVATE is known here. */
    @Override
    public SharedPreferences getSharedPreferences(String name, int mode) {
        if (name == null || name.isEmpty() || name.contains("/") || mode != MODE_PRIVATE) {
            throw new IllegalArgumentException("preferences " + name + ", mode " + mode);
        }
        return FileSharedPreferences.forFile(sharedPreferencesFile(name));
    }

    /** Knows the one package; its signatures come from the signature block. */
    final class PackageFileManager extends PackageManager {
        @Override
        public PackageInfo getPackageInfo(String name, int flags) throws NameNotFoundException {
            if (!packageName.equals(name)) {
                throw new NameNotFoundException(name);
            }
            PackageInfo info = new PackageInfo();
            info.packageName = packageName;
            if ((flags & GET_SIGNATURES) != 0) {
                info.signatures = readSignatures();
            }
            return info;
        }
    }

    /** The certificates of the first META-INF/*.RSA, .DSA or .EC block. */
    private Signature[] readSignatures() {
        List<Signature> found = new ArrayList<>();
        try (ZipFile zip = new ZipFile(packagePath)) {
            Enumeration<? extends ZipEntry> entries = zip.entries();
            while (entries.hasMoreElements() && found.isEmpty()) {
                ZipEntry entry = entries.nextElement();
                if (!isSignatureBlock(entry.getName())) {
                    continue;
                }
                try (InputStream in = zip.getInputStream(entry)) {
                    CertificateFactory factory = CertificateFactory.getInstance("X.509");
                    for (Certificate certificate : factory.generateCertificates(in)) {
                        found.add(new Signature(certificate.getEncoded()));
                    }
                }
            }
        } catch (IOException | CertificateException e) {
            found.clear();
        }
        return found.toArray(new Signature[0]);
    }

    private static boolean isSignatureBlock(String name) {
        String upper = name.toUpperCase(Locale.ROOT);
        return upper.startsWith("META-INF/") && upper.indexOf('/', 9) < 0
                && (upper.endsWith(".RSA") || upper.endsWith(".DSA") || upper.endsWith(".EC"));
    }
}
