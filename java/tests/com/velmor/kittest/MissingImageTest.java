package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;

import org.junit.Test;

/**
 * A package with neither the image entry nor the asset: the asset route
 * fails as well (the AssetManager throws), and so does the check.
 */
public class MissingImageTest {
    @Test
    public void theCheckFailsWithTheAssetReadersCode() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("noimage");
        CountingKit kit = new CountingKit(TestPackages.signedPackage("no-image", new java.util.LinkedHashMap<>(), signer));
        assertRaises("functionName:AppSignatureCheck:errorCode:-121:extraData:-61:preserve:0",
                () -> kit.staticData.getTtidByte());
        assertRaises("functionName:T-__JIa:errorCode:-121:extraData:-61:preserve:0",
                () -> kit.staticData.getTtidByte());
    }
}
