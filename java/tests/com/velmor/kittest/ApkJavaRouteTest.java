package com.velmor.kittest;

import static com.velmor.kittest.TestPackages.hex;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;
import org.junit.Test;

/**
 * The Java key route over a package apksigner signed without a v1 block
 * (vraxeg.test.apkCase): the library is shown an unsigned copy as the code
 * path, so its own key read fails as for any package without a signer,
 * and the key comes from the PackageManager, which reads the installed
 * package as the platform does. It must be the key the native route binds
 * to: the verified signer's, or the original key of a rotated app.
 */
public class ApkJavaRouteTest {
    @Test
    public void theJavaRouteGivesTheKeyTheNativeRouteBindsTo() throws Exception {
        ApkPackages manifest = ApkPackages.load();
        ApkPackages.Case apk = manifest.selected();
        WatchedApp app = new WatchedApp(apk.path, unsignedCopy(apk.path));
        CountingKit kit = new CountingKit(app);

        assertArrayEquals(TestPackages.utf8(TestPackages.MMPID), kit.staticData.getMMPidByte());
        for (InitSignedPackageTest.Call call : kit.everyMethod()) {
            call.run();
        }
        // Only the package's own key route failed; the PackageManager answered.
        assertEquals(1, VoSecurityPellowenProxy.recentReports().size());
        assertTrue(app.packageManagerCalls.get() > 0);
        byte[] bound = manifest.certificate(apk.bound);
        assertEquals(hex(TestPackages.keyBytesOf(bound), true),
                new String(kit.testCode.getPublicKeyParse().rightData, StandardCharsets.US_ASCII));
    }

    /** The package's entries without META-INF/ and without a signing block. */
    private static Path unsignedCopy(Path apk) throws Exception {
        Path copy = TestPackages.work().resolve("unsigned-" + apk.getFileName());
        try (ZipFile zip = new ZipFile(apk.toFile());
                OutputStream file = Files.newOutputStream(copy);
                ZipOutputStream out = new ZipOutputStream(file)) {
            for (ZipEntry e : Collections.list(zip.entries())) {
                if (e.getName().startsWith("META-INF/")) {
                    continue;
                }
                out.putNextEntry(new ZipEntry(e.getName()));
                try (InputStream in = zip.getInputStream(e)) {
                    in.transferTo(out);
                }
                out.closeEntry();
            }
        }
        return copy;
    }
}
