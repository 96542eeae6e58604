package com.velmor.host;

import android.content.Context;
import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import android.content.pm.Signature;
import android.content.res.AssetManager;
import java.io.IOException;
import java.io.InputStream;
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
    private final String packagePath;
    private final String packageName;
    private Context applicationContext;

    public PackageFileContext(String packagePath, String packageName) {
        this.packagePath = packagePath;
        this.packageName = packageName;
        this.applicationContext = this;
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
