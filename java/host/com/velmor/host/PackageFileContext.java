package com.velmor.host;

import android.content.Context;
import android.content.SharedPreferences;
import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import android.content.pm.Signature;
import android.content.res.AssetManager;
import android.os.SystemProperties;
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
 *
 * <p>Its PackageManager reports the package's signatures as the platform
 * does (GET_SIGNATURES): from the signing block when it holds a v2, v3 or
 * v3.1 signature (the signer the platform verifies at the SDK level of
 * ro.build.version.sdk, the newest when unset), from the v1 block
 * (META-INF/*.RSA, *.DSA or *.EC) only when there is none. For a rotated
 * key (a v3 signer with a proof-of-rotation lineage) that is the lineage's
 * oldest certificate, the key the app was first signed with, not the
 * current signer: so the Java key route of the library sees the original
 * key of a rotated app, the one its image was packed for. A signing block
 * that does not parse gives no signatures (the platform would not have
 * installed the package).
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

    /** Knows the one package; its signatures are those the platform would report. */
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

    private Signature[] readSignatures() {
        ApkSigningBlock block = ApkSigningBlock.read(Paths.get(packagePath));
        switch (block.status) {
            case SIGNED:
                List<Signature> signatures = new ArrayList<>();
                for (byte[] certificate : block.platformSignatures(sdkLevel())) {
                    signatures.add(new Signature(certificate));
                }
                return signatures.toArray(new Signature[0]);
            case DAMAGED:
                return new Signature[0];
            default:
                return readV1Signatures();
        }
    }

    /** The device's SDK level; the newest when it is not set. */
    static int sdkLevel() {
        try {
            return Integer.parseInt(SystemProperties.get("ro.build.version.sdk").trim());
        } catch (NumberFormatException e) {
            return Integer.MAX_VALUE;
        }
    }

    /** The certificates of the first META-INF/*.RSA, .DSA or .EC block. */
    private Signature[] readV1Signatures() {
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
