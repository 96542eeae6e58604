package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Map;
import org.junit.Test;

/**
 * A package whose signature block the library cannot find itself (it is
 * named .EC, which only the PackageManager reads): the key comes from the
 * PackageManager's signature through the Java certificate classes.
 */
public class ReflectionKeyRouteTest {
    @Test
    public void theKeyComesFromThePackageManager() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("reflect");
        Path signed = TestPackages.signedPackage("reflect", TestPackages.entries(TestPackages.image(signer)), signer);
        Path apk = TestPackages.renamed(signed, "reflect-ec", Map.of("META-INF/REFLECT.RSA", "META-INF/REFLECT.EC"));
        CountingKit kit = new CountingKit(apk);

        assertArrayEquals(TestPackages.utf8(TestPackages.MMPID), kit.staticData.getMMPidByte());
        for (InitSignedPackageTest.Call call : kit.everyMethod()) {
            call.run();
        }
        // Only the package's own key route failed.
        assertEquals(1, VoSecurityPellowenProxy.recentReports().size());
        // The key loaded through the PackageManager stays cached.
        assertEquals(TestPackages.hex(signer.keyBytes, true),
                new String(kit.testCode.getPublicKeyParse().rightData, StandardCharsets.US_ASCII));
    }
}
