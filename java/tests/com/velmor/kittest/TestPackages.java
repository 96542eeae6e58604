package com.velmor.kittest;

import android.content.ContextWrapper;
import com.velmor.host.PackageFileContext;
import com.velmor.securityjni.GlobalInit;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.security.cert.CertificateException;
import java.security.cert.CertificateFactory;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Signed packages made at test time: keytool makes the key, the packing
 * tool (vraxeg.test.tool) packs the configuration below into the image for
 * that key's certificate, and jarsigner signs a zip holding the image as
 * res/drawable/qz_11.jpg and assets/qz_11.jpg.
 */
final class TestPackages {
    static final String PACKAGE_NAME = "com.velmor.inittest";
    static final String IMAGE_ENTRY = "res/drawable/qz_11.jpg";
    static final String ASSET_ENTRY = "assets/qz_11.jpg";
    static final String[] APP_KEYS = {"21646297", "23015764"};
    static final String[] SECRETS = {"secret-of-key-zero", "secret-of-key-one=&"};
    static final String TTID = "600000@kit_android_1.1.1";
    static final String MMPID = "MMP-TEST-0001";
    static final String CHANNEL = "store";

    private static final String PASSWORD = "kittest";
    // keytool and jarsigner: of the JDK that runs the tests, unless a run
    // under emulation names the host's (it cannot start the target's).
    private static final String JDK_BIN =
            System.getProperty("vraxeg.test.jdkBin", System.getProperty("java.home") + "/bin") + "/";
    private static Path work;

    private TestPackages() {
    }

    /** A key pair in a keystore, its DER certificate and the key bytes the library uses. */
    static final class Signer {
        final String alias;
        final Path keystore;
        final Path certificate;
        final byte[] keyBytes;

        Signer(String alias, Path keystore, Path certificate, byte[] keyBytes) {
            this.alias = alias;
            this.keystore = keystore;
            this.certificate = certificate;
            this.keyBytes = keyBytes;
        }
    }

    static synchronized Path work() throws IOException {
        if (work == null) {
            work = Files.createTempDirectory("vraxeg-init-test");
            Path dir = work;
            Runtime.getRuntime().addShutdownHook(new Thread(() -> deleteTree(dir)));
        }
        return work;
    }

    private static void deleteTree(Path dir) {
        try (Stream<Path> paths = Files.walk(dir)) {
            paths.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
        } catch (IOException ignored) {
            // Best effort at exit.
        }
    }

    static void run(String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        byte[] output = p.getInputStream().readAllBytes();
        if (!p.waitFor(120, TimeUnit.SECONDS) || p.exitValue() != 0) {
            throw new IOException(String.join(" ", command) + " failed:\n"
                    + new String(output, StandardCharsets.UTF_8));
        }
    }

    static Signer signer(String alias) throws Exception {
        Path keystore = work().resolve(alias + ".p12");
        Path certificate = work().resolve(alias + ".der");
        run(JDK_BIN + "keytool", "-genkeypair", "-keyalg", "RSA", "-keysize", "2048", "-alias", alias,
                "-storetype", "PKCS12", "-keystore", keystore.toString(), "-storepass", PASSWORD,
                "-keypass", PASSWORD, "-dname", "CN=" + alias + ", O=Init Test", "-validity", "30");
        run(JDK_BIN + "keytool", "-exportcert", "-alias", alias, "-keystore", keystore.toString(),
                "-storepass", PASSWORD, "-file", certificate.toString());
        return new Signer(alias, keystore, certificate, keyBytesOf(Files.readAllBytes(certificate)));
    }

    /** The configuration above packed for signer's certificate. */
    static byte[] image(Signer forKey) throws Exception {
        Path config = work().resolve("config-" + forKey.alias + ".json");
        String json = "{\"appKeys\": [{\"key\": \"" + APP_KEYS[0] + "\", \"secret\": \"" + SECRETS[0]
                + "\"}, {\"key\": \"" + APP_KEYS[1] + "\", \"secret\": \"" + SECRETS[1] + "\"}],"
                + " \"ttid\": \"" + TTID + "\", \"mmpid\": \"" + MMPID + "\","
                + " \"extraData\": {\"channel\": \"" + CHANNEL + "\"}}";
        Files.write(config, json.getBytes(StandardCharsets.UTF_8));
        Files.setPosixFilePermissions(config, PosixFilePermissions.fromString("rw-------"));
        Path image = work().resolve("qz_11-" + forKey.alias + ".jpg");
        run(TestKit.required("vraxeg.test.tool"), "pack", "--development", "-c", config.toString(),
                "--cert", forKey.certificate.toString(), "-o", image.toString(), "--seed", "11");
        return Files.readAllBytes(image);
    }

    /** The usual entries: the image in both places. */
    static Map<String, byte[]> entries(byte[] image) {
        Map<String, byte[]> entries = new LinkedHashMap<>();
        entries.put(IMAGE_ENTRY, image);
        entries.put(ASSET_ENTRY, image);
        return entries;
    }

    /** A zip of entries (and a classes.dex) signed by signer. */
    static Path signedPackage(String name, Map<String, byte[]> entries, Signer signer) throws Exception {
        Path apk = work().resolve(name + ".apk");
        writeZip(apk, entries);
        run(JDK_BIN + "jarsigner", "-keystore", signer.keystore.toString(), "-storepass", PASSWORD,
                apk.toString(), signer.alias);
        return apk;
    }

    /** A zip of entries (and a classes.dex) that nobody signed. */
    static Path unsignedPackage(String name, Map<String, byte[]> entries) throws IOException {
        Path apk = work().resolve(name + ".apk");
        writeZip(apk, entries);
        return apk;
    }

    /** The same package with its entries renamed (old name to new name). */
    static Path renamed(Path apk, String name, Map<String, String> renames) throws IOException {
        Map<String, byte[]> entries = new LinkedHashMap<>();
        try (ZipFile zip = new ZipFile(apk.toFile())) {
            List<? extends ZipEntry> list = new ArrayList<>(java.util.Collections.list(zip.entries()));
            for (ZipEntry e : list) {
                try (InputStream in = zip.getInputStream(e)) {
                    entries.put(renames.getOrDefault(e.getName(), e.getName()), in.readAllBytes());
                }
            }
        }
        Path out = work().resolve(name + ".apk");
        writeZip(out, entries);
        return out;
    }

    private static void writeZip(Path apk, Map<String, byte[]> entries) throws IOException {
        try (OutputStream file = Files.newOutputStream(apk); ZipOutputStream zip = new ZipOutputStream(file)) {
            for (Map.Entry<String, byte[]> e : entries.entrySet()) {
                zip.putNextEntry(new ZipEntry(e.getKey()));
                zip.write(e.getValue());
                zip.closeEntry();
            }
            if (!entries.containsKey("classes.dex")) {
                zip.putNextEntry(new ZipEntry("classes.dex"));
                zip.write("dex\n035\0".getBytes(StandardCharsets.ISO_8859_1));
                zip.closeEntry();
            }
        }
    }

    /**
     * A GlobalInit over an app installed from apk. The app's context
     * overrides the two getters InitData reads with decoys: the library
     * calls ContextWrapper's own, which ask the base context.
     */
    static GlobalInit global(Path apk) {
        return global(new PackageFileContext(apk.toString(), PACKAGE_NAME));
    }

    /** The same over an app whose base context is base. */
    static GlobalInit global(PackageFileContext base) {
        ContextWrapper application = new ContextWrapper(base) {
            @Override
            public String getPackageCodePath() {
                return "/nonexistent/decoy.apk";
            }

            @Override
            public String getPackageName() {
                return "decoy.package";
            }
        };
        base.setApplicationContext(application);
        return new GlobalInit(application);
    }

    /** The subjectPublicKey BIT STRING content (0x00 and the RSA key) of a DER certificate. */
    static byte[] keyBytesOf(byte[] certificate) throws CertificateException {
        X509Certificate c = (X509Certificate) CertificateFactory.getInstance("X.509")
                .generateCertificate(new ByteArrayInputStream(certificate));
        byte[] spki = c.getPublicKey().getEncoded();
        int[] outer = header(spki, 0);           // SEQUENCE
        int[] algorithm = header(spki, outer[0]); // AlgorithmIdentifier
        int bits = algorithm[0] + algorithm[1];
        int[] bitString = header(spki, bits);
        return Arrays.copyOfRange(spki, bitString[0], bitString[0] + bitString[1]);
    }

    /** {content offset, content length} of the DER element at offset. */
    private static int[] header(byte[] der, int offset) {
        int length = der[offset + 1] & 0xff;
        int at = offset + 2;
        if (length >= 0x80) {
            int n = length & 0x7f;
            length = 0;
            for (int i = 0; i < n; i++) {
                length = (length << 8) | (der[at++] & 0xff);
            }
        }
        return new int[] {at, length};
    }

    static byte[] digest(String algorithm, byte[]... parts) {
        try {
            MessageDigest md = MessageDigest.getInstance(algorithm);
            for (byte[] part : parts) {
                md.update(part);
            }
            return md.digest();
        } catch (NoSuchAlgorithmException e) {
            throw new AssertionError(e);
        }
    }

    static String hex(byte[] bytes, boolean upper) {
        StringBuilder sb = new StringBuilder();
        for (byte b : bytes) {
            sb.append(String.format(upper ? "%02X" : "%02x", b & 0xff));
        }
        return sb.toString();
    }

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }
}
