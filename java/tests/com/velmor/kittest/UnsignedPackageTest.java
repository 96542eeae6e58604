package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;

import com.velmor.securityjni.tools.RetObject;
import org.junit.Test;

/**
 * An unsigned package: neither the signature block nor the PackageManager
 * (an empty signature array) gives a key. The PackageManager route reports
 * nothing, so the check fails for want of a key with no code behind it.
 */
public class UnsignedPackageTest {
    @Test
    public void noKeyFromEitherRoute() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("unsigned");
        CountingKit kit = new CountingKit(
                TestPackages.unsignedPackage("unsigned", TestPackages.entries(TestPackages.image(signer))));
        assertRaises("functionName:AppSignatureCheck:errorCode:-120:extraData:0:preserve:0",
                () -> kit.secretUtil.getZubSignByte(new byte[1], null));
        assertRaises("functionName:T-__JIa:errorCode:-120:extraData:0:preserve:0",
                () -> kit.staticData.getMMPidByte());
        assertEquals(1, kit.initGlobalDataCalls.get());
        // After initialisation the certificate route is back: no signature block.
        RetObject key = kit.testCode.getPublicKeyParse();
        assertNull(key.rightData);
        assertEquals("_ZI_pf__", key.getFunctionName());
        assertEquals(-57, key.errorCode);
    }
}
