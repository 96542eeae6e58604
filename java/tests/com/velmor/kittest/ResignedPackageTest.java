package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import com.velmor.securityjni.tools.RetObject;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * A package re-signed with another key: the image does not decode under
 * the new key, the check fails, and every later call raises the cached
 * failure under the entry tag.
 */
public class ResignedPackageTest {
    private static TestPackages.Signer other;
    private static CountingKit kit;
    private static String firstFailure;

    @BeforeClass
    public static void setUp() throws Exception {
        TestPackages.Signer original = TestPackages.signer("original");
        other = TestPackages.signer("other");
        byte[] image = TestPackages.image(original);
        kit = new CountingKit(TestPackages.signedPackage("resigned", TestPackages.entries(image), other));
        try {
            kit.staticData.getTtidByte();
            fail("the first call succeeded");
        } catch (Exception e) {
            firstFailure = e.getMessage();
        }
    }

    private static final Pattern FIRST =
            Pattern.compile("functionName:AppSignatureCheck:errorCode:-121:extraData:(-?\\d+):preserve:0");

    @Test
    public void theCheckFailsForWantOfARecord() {
        Matcher m = FIRST.matcher(firstFailure);
        assertTrue(firstFailure, m.matches());
        assertNotEquals("the store's own code", "0", m.group(1));
        assertEquals(1, kit.initGlobalDataCalls.get());
        // The failed store load was reported once, during initialisation.
        boolean reported = false;
        for (VoSecurityPellowenProxy.Report r : VoSecurityPellowenProxy.recentReports()) {
            reported |= r.kind.equals("SecurityException") && r.stage.equals("INIT") && r.version.equals("1.1.0");
        }
        assertTrue(reported);
    }

    @Test
    public void everyLaterCallRaisesTheCachedFailure() {
        Matcher m = FIRST.matcher(firstFailure);
        assertTrue(firstFailure, m.matches());
        String cached = "functionName:T-__JIa:errorCode:-121:extraData:" + m.group(1) + ":preserve:0";
        for (int pass = 0; pass < 2; pass++) {
            for (InitSignedPackageTest.Call call : kit.everyMethod()) {
                assertRaises(cached, call);
            }
        }
        assertEquals(1, kit.initGlobalDataCalls.get());
    }

    @Test
    public void theDiagnosticsStillAnswer() {
        RetObject key = kit.testCode.getPublicKeyParse();
        assertEquals(0, key.errorCode);
        assertEquals(TestPackages.hex(other.keyBytes, true), new String(key.rightData, StandardCharsets.US_ASCII));
        RetObject record = kit.testCode.getPublicKeyStatic();
        assertNotEquals(0, record.errorCode);
        assertEquals(null, record.rightData);
    }
}
