package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static com.velmor.kittest.TestPackages.digest;
import static com.velmor.kittest.TestPackages.hex;
import static com.velmor.kittest.TestPackages.utf8;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assume.assumeTrue;

import android.content.pm.PackageManager;
import com.velmor.host.PackageFileContext;
import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import com.velmor.securityjni.tools.DataContext;
import com.velmor.securityjni.tools.RetObject;
import java.nio.charset.StandardCharsets;
import java.util.Map;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * One package that apksigner signed (vraxeg.test.apkCase names it in the
 * manifest), loaded by the library in a JVM of its own: a package signed
 * as the build tools sign binds to the certificate the platform verified
 * (the original key of a rotated app) and loads natively, asking no
 * fallback route; a re-signed package and a non-RSA signer fail the
 * application-signature check with the signer check's code, and no
 * fallback route rescues them.
 */
public class ApkSchemeTest {
    /** The signer check's code of each refused case. */
    private static final Map<String, Integer> REFUSALS = Map.of("resigned", -91, "not-rsa", -93);

    private static ApkPackages manifest;
    private static ApkPackages.Case apk;
    private static WatchedApp app;
    private static CountingKit kit;
    private static byte[] firstTtid;
    private static String firstFailure;

    @BeforeClass
    public static void setUp() throws Exception {
        manifest = ApkPackages.load();
        apk = manifest.selected();
        app = new WatchedApp(apk.path);
        kit = new CountingKit(app);
        try {
            firstTtid = kit.staticData.getTtidByte();
        } catch (Exception e) {
            firstFailure = e.getMessage();
        }
    }

    @Test
    public void aPackageSignedAsTheBuildToolsSignLoadsNatively() throws Exception {
        assumeTrue(apk.expect.equals("ok"));
        assertNull(firstFailure);
        assertArrayEquals(utf8(TestPackages.TTID), firstTtid);
        byte[] secret = utf8(TestPackages.SECRETS[0]);
        byte[] input = utf8("a=b&c");
        assertEquals(hex(digest("MD5", secret, input, secret), true), new String(
                kit.secretUtil.getZubSignByte(input, new DataContext(0, 0, 0, null)), StandardCharsets.US_ASCII));
        assertEquals(1, kit.initGlobalDataCalls.get());
        // No route but the package's own was needed, and none failed.
        assertEquals(0, VoSecurityPellowenProxy.recentReports().size());
        assertEquals(0, app.packageManagerCalls.get());
        assertEquals(0, app.assetCalls.get());
    }

    @Test
    public void theKeyIsTheBoundCertificatesAndThePlatformsToo() throws Exception {
        assumeTrue(apk.expect.equals("ok"));
        byte[] keyBytes = TestPackages.keyBytesOf(manifest.certificate(apk.bound));
        RetObject parsed = kit.testCode.getPublicKeyParse();
        assertEquals(0, parsed.errorCode);
        assertEquals(hex(keyBytes, true), new String(parsed.rightData, StandardCharsets.US_ASCII));
        RetObject record = kit.testCode.getPublicKeyStatic();
        assertEquals(hex(digest("SHA-1", keyBytes), false), new String(record.rightData, StandardCharsets.US_ASCII));
        // The Java route would report the same certificate.
        PackageFileContext platform = new PackageFileContext(apk.path.toString(), TestPackages.PACKAGE_NAME);
        assertArrayEquals(manifest.certificate(apk.bound), platform.getPackageManager()
                .getPackageInfo(TestPackages.PACKAGE_NAME, PackageManager.GET_SIGNATURES).signatures[0].toByteArray());
    }

    @Test
    public void aRefusedPackageFailsTheCheckWithTheSignerCode() {
        assumeTrue(!apk.expect.equals("ok"));
        int code = REFUSALS.get(apk.expect);
        assertEquals("functionName:AppSignatureCheck:errorCode:-120:extraData:" + code + ":preserve:0", firstFailure);
        String cached = "functionName:T-__JIa:errorCode:-120:extraData:" + code + ":preserve:0";
        for (InitSignedPackageTest.Call call : kit.everyMethod()) {
            assertRaises(cached, call);
        }
        assertEquals(1, kit.initGlobalDataCalls.get());
        // Neither the Java key route nor the asset reader was asked.
        assertEquals(0, app.packageManagerCalls.get());
        assertEquals(0, app.assetCalls.get());
        RetObject key = kit.testCode.getPublicKeyParse();
        assertNull(key.rightData);
        assertEquals(code, key.errorCode);
        assertEquals("CheckPackageSigner", key.getFunctionName());
    }
}
