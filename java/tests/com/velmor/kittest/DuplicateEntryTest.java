package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static org.junit.Assert.assertEquals;

import java.nio.file.Path;
import org.junit.Test;

/**
 * A package that fails the store's integrity check (a second entry hidden
 * behind the image's name): nothing is loaded, and the check fails for
 * want of a key, with the integrity code as its detail.
 */
public class DuplicateEntryTest {
    @Test
    public void theStoreIsSkippedAndTheCheckFails() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("duplicate");
        Path apk = TestPackages.signedPackage("duplicate", TestPackages.entries(TestPackages.image(signer)), signer);
        TestPackages.run("python3", "-c",
                "import sys, zipfile, warnings\n"
                        + "warnings.simplefilter('ignore')\n"
                        + "zipfile.ZipFile(sys.argv[1], 'a').writestr('" + TestPackages.IMAGE_ENTRY + "', b'PNG second')\n",
                apk.toString());
        CountingKit kit = new CountingKit(apk);
        assertRaises("functionName:AppSignatureCheck:errorCode:-120:extraData:-90:preserve:0",
                () -> kit.staticData.getTtidByte());
        assertRaises("functionName:T-__JIa:errorCode:-120:extraData:-90:preserve:0",
                () -> kit.utilKQ.PutN(new byte[1], new com.velmor.securityjni.tools.DataContext()));
        assertEquals(1, kit.initGlobalDataCalls.get());
    }
}
