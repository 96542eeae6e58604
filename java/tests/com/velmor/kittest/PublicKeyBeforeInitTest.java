package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;

import com.velmor.securityjni.tools.RetObject;
import java.nio.charset.StandardCharsets;
import org.junit.Test;

/**
 * getPublicKeyParse runs no initialisation: before InitData has recorded
 * the package there is no package to read the key from, afterwards it
 * answers the key. One test: the order of the calls is the point.
 */
public class PublicKeyBeforeInitTest {
    @Test
    public void theKeyIsFoundOnceThePackageIsRecorded() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("early");
        CountingKit kit = new CountingKit(
                TestPackages.signedPackage("early", TestPackages.entries(TestPackages.image(signer)), signer));

        RetObject before = kit.testCode.getPublicKeyParse();
        assertNotNull(before);
        assertNotEquals(0, before.errorCode);
        assertNull(before.rightData);
        assertNotNull(before.getFunctionName());
        assertEquals(0, kit.initGlobalDataCalls.get());

        assertArrayEquals(TestPackages.utf8(TestPackages.TTID), kit.staticData.getTtidByte());
        assertEquals(1, kit.initGlobalDataCalls.get());

        RetObject after = kit.testCode.getPublicKeyParse();
        assertEquals(0, after.errorCode);
        assertNull(after.functionName);
        assertEquals(TestPackages.hex(signer.keyBytes, true), new String(after.rightData, StandardCharsets.US_ASCII));
    }
}
