package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;
import org.junit.Test;

/**
 * A package without res/drawable/qz_11.jpg and without a file copy in its
 * data directory: the store comes from the asset, read through the
 * AssetManager while the first initialisation runs.
 */
public class MissingImageEntryTest {
    @Test
    public void theStoreIsReadFromTheAsset() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("asset");
        Map<String, byte[]> entries = new LinkedHashMap<>();
        entries.put(TestPackages.ASSET_ENTRY, TestPackages.image(signer));
        CountingKit kit = new CountingKit(TestPackages.signedPackage("asset-only", entries, signer));

        assertArrayEquals(TestPackages.utf8(TestPackages.TTID), kit.staticData.getTtidByte());
        for (InitSignedPackageTest.Call call : kit.everyMethod()) {
            call.run();
        }
        assertArrayEquals(TestPackages.utf8(TestPackages.APP_KEYS[1]),
                kit.staticData.getAppKeyByte(new com.velmor.securityjni.tools.DataContext(1, 0, 0, null)));
        assertEquals(1, kit.initGlobalDataCalls.get());
        // The package entry's failure was reported; the asset route was not.
        assertEquals(1, VoSecurityPellowenProxy.recentReports().size());
        VoSecurityPellowenProxy.Report report = VoSecurityPellowenProxy.recentReports().get(0);
        assertEquals("INIT", report.stage);
        assertTrue(report.text, report.text.startsWith("functionName:"));
        assertEquals(TestPackages.hex(TestPackages.digest("SHA-1", signer.keyBytes), false),
                new String(kit.testCode.getPublicKeyStatic().rightData, StandardCharsets.US_ASCII));
    }
}
