package com.velmor.kittest;

import android.content.ContextWrapper;
import com.velmor.host.FileSharedPreferences;
import com.velmor.host.PackageFileContext;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplDynamicData;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.util.Base64;
import java.util.Map;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

/**
 * The dynamic store over one signed package and one data directory, and
 * the store's encryption redone with the JDK: the key is the first 16
 * characters of base64(SHA-1(interleave(IMEI, IMSI) || public key)), the
 * stored text base64 of AES-128 ECB with PKCS #7 padding.
 */
final class DynamicKit {
    static final String IMEI = "356938035643809";
    static final String IMSI = "310260000000000";

    final Path apk;
    final Path dataDir;
    final byte[] publicKey;
    final PackageFileContext base;
    final GlobalInit global;
    final CImplDynamicData data;

    /** A kit whose app knows the device texts when deviceIds is true. */
    DynamicKit(Path apk, byte[] publicKey, Path dataDir, boolean deviceIds) {
        GlobalInit.loadLibrary();
        this.apk = apk;
        this.dataDir = dataDir;
        this.publicKey = publicKey;
        base = new PackageFileContext(apk.toString(), TestPackages.PACKAGE_NAME, dataDir);
        ContextWrapper application = new ContextWrapper(base) {
        };
        base.setApplicationContext(application);
        global = new GlobalInit(application);
        if (deviceIds) {
            global.setDeviceIds(IMEI, IMSI);
        }
        data = new CImplDynamicData(global);
    }

    /** A signed package made for this run, with its key bytes. */
    static DynamicKit create(String name, Path dataDir, boolean deviceIds) throws Exception {
        TestPackages.Signer signer = TestPackages.signer(name);
        Path apk = TestPackages.signedPackage(name, TestPackages.entries(TestPackages.image(signer)), signer);
        return new DynamicKit(apk, signer.keyBytes, dataDir, deviceIds);
    }

    Path preferencesFile() {
        return base.sharedPreferencesFile(CImplDynamicData.PREFERENCES_NAME);
    }

    /** The preferences file as it is on disk now. */
    Map<String, String> onDisk() throws IOException {
        return FileSharedPreferences.readFile(preferencesFile());
    }

    static byte[] interleave(byte[] a, byte[] b) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int n = Math.min(a.length, b.length);
        for (int i = 0; i < n; i++) {
            out.write(a[i]);
            out.write(a[i] ^ b[i]);
        }
        if (a.length < b.length) {
            out.write(0x09);
            out.write(b, n, b.length - n);
        } else if (a.length > b.length) {
            out.write(a[n]);
            out.write(0x09);
            out.write(a, n + 1, a.length - n - 1);
        }
        return out.toByteArray();
    }

    SecretKeySpec key() {
        byte[] x = interleave(IMEI.getBytes(StandardCharsets.US_ASCII), IMSI.getBytes(StandardCharsets.US_ASCII));
        String text = Base64.getEncoder().encodeToString(TestPackages.digest("SHA-1", x, publicKey));
        return new SecretKeySpec(text.substring(0, 16).getBytes(StandardCharsets.US_ASCII), "AES");
    }

    /** The stored text of a value text, as a put makes it. */
    String seal(byte[] valueText) throws GeneralSecurityException {
        Cipher aes = Cipher.getInstance("AES/ECB/PKCS5Padding");
        aes.init(Cipher.ENCRYPT_MODE, key());
        return Base64.getEncoder().encodeToString(aes.doFinal(valueText));
    }

    /** The value text inside a stored text. */
    byte[] open(String stored) throws GeneralSecurityException {
        Cipher aes = Cipher.getInstance("AES/ECB/PKCS5Padding");
        aes.init(Cipher.DECRYPT_MODE, key());
        return aes.doFinal(Base64.getDecoder().decode(stored));
    }

    String openText(String stored) throws GeneralSecurityException {
        return new String(open(stored), StandardCharsets.UTF_8);
    }
}
