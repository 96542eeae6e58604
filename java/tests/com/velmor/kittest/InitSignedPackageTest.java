package com.velmor.kittest;

import static com.velmor.kittest.TestPackages.digest;
import static com.velmor.kittest.TestPackages.hex;
import static com.velmor.kittest.TestPackages.utf8;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplSecretUtil;
import com.velmor.securityjni.impl.CImplSecurityCheck;
import com.velmor.securityjni.impl.CImplStaticData;
import com.velmor.securityjni.impl.CImplUtilKQ;
import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.DataContext;
import com.velmor.securityjni.tools.RetObject;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Base64;
import java.util.concurrent.atomic.AtomicInteger;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * A package signed with the key its image was packed for: the first call
 * initialises once, the check passes, and every handler answers what the
 * configuration and the documented schemes give.
 */
public class InitSignedPackageTest {
    static final AtomicInteger initGlobalDataCalls = new AtomicInteger();

    private static TestPackages.Signer signer;
    private static CImplStaticData staticData;
    private static CImplSecretUtil secretUtil;
    private static CImplSecurityCheck securityCheck;
    private static CImplUtilKQ utilKQ;
    private static SecurityTestCode testCode;
    private static byte[] firstTtid;

    /** Inputs of the signing tables: empty, binary, long, with '=' and '&'. */
    static final byte[][] INPUTS = {
        new byte[0],
        {0, 1, 2, (byte) 0x80, (byte) 0xff, 0},
        new String(new char[3000]).replace('\0', 'x').getBytes(StandardCharsets.US_ASCII),
        utf8("a=b=c&d=e&"),
    };

    @BeforeClass
    public static void setUp() throws Exception {
        signer = TestPackages.signer("signed");
        Path apk = TestPackages.signedPackage("signed", TestPackages.entries(TestPackages.image(signer)), signer);
        GlobalInit.loadLibrary();
        GlobalInit global = TestPackages.global(apk);
        staticData = new CImplStaticData(global) {
            @Override
            public void InitGlobalData() {
                initGlobalDataCalls.incrementAndGet();
                super.InitGlobalData();
            }
        };
        secretUtil = new CImplSecretUtil(global);
        securityCheck = new CImplSecurityCheck(global);
        utilKQ = new CImplUtilKQ(global);
        testCode = new SecurityTestCode(global);
        firstTtid = staticData.getTtidByte();
    }

    static String errorText(String tag, int code, int extra) {
        return "functionName:" + tag + ":errorCode:" + code + ":extraData:" + extra + ":preserve:0";
    }

    interface Call {
        Object run() throws Exception;
    }

    static void assertRaises(String expected, Call call) {
        try {
            Object result = call.run();
            fail("expected " + expected + ", got " + result);
        } catch (Exception e) {
            assertEquals(Exception.class, e.getClass());
            assertEquals(expected, e.getMessage());
        }
    }

    static String secretOf(int index) {
        return TestPackages.SECRETS[index];
    }

    static DataContext key(int index) {
        return new DataContext(index, 0, 0, null);
    }

    @Test
    public void theFirstCallInitialisesOnceAndTheCheckPasses() throws Exception {
        assertArrayEquals(utf8(TestPackages.TTID), firstTtid);
        staticData.getMMPidByte();
        secretUtil.getZubSignByte(new byte[1], key(0));
        assertEquals(1, initGlobalDataCalls.get());
        // Every native route worked: nothing was reported.
        assertEquals(0, VoSecurityPellowenProxy.recentReports().size());
    }

    @Test
    public void configurationGetters() throws Exception {
        assertArrayEquals(utf8(TestPackages.APP_KEYS[0]), staticData.getAppKeyByte(key(-1)));
        assertArrayEquals(utf8(TestPackages.APP_KEYS[0]), staticData.getAppKeyByte(null));
        assertArrayEquals(utf8(TestPackages.APP_KEYS[1]), staticData.getAppKeyByte(key(1)));
        assertArrayEquals(utf8(TestPackages.TTID), staticData.getTtidByte());
        assertArrayEquals(utf8(TestPackages.MMPID), staticData.getMMPidByte());
        assertArrayEquals(utf8(TestPackages.CHANNEL), staticData.getExtraDataByte("channel"));
        assertRaises(errorText("_NS_Pb_0_", -111, 0), () -> staticData.getAppKeyByte(key(7)));
        assertRaises(errorText("NN_SD_qs_", -110, 0), () -> staticData.getExtraDataByte(null));
        assertRaises(errorText("_NS_Ph_0_", -112, 0), () -> staticData.getExtraDataByte("AppSecret"));
        assertRaises(errorText("_NS_Pb_0_", -111, 0), () -> staticData.getExtraDataByte("absent"));
    }

    @Test
    public void diagnosticsShowTheKeyAndTheCheckRecord() {
        RetObject parsed = testCode.getPublicKeyParse();
        assertEquals(0, parsed.errorCode);
        assertNull(parsed.functionName);
        assertEquals(hex(signer.keyBytes, true), new String(parsed.rightData, StandardCharsets.US_ASCII));
        RetObject record = testCode.getPublicKeyStatic();
        assertEquals(0, record.errorCode);
        assertEquals(hex(digest("SHA-1", signer.keyBytes), false),
                new String(record.rightData, StandardCharsets.US_ASCII));
    }

    @Test
    public void zubSignByteIsTheUpperHexMd5Sandwich() throws Exception {
        for (int index = 0; index < 2; index++) {
            for (byte[] input : INPUTS) {
                byte[] secret = utf8(secretOf(index));
                String expected = hex(digest("MD5", secret, input, secret), true);
                assertEquals(expected, new String(secretUtil.getZubSignByte(input, key(index)), StandardCharsets.US_ASCII));
            }
        }
        // An application key named by its text selects its secret.
        DataContext byText = new DataContext(-1, 0, 0, utf8(TestPackages.APP_KEYS[1]));
        byte[] secret = utf8(secretOf(1));
        assertEquals(hex(digest("MD5", secret, INPUTS[3], secret), true),
                new String(secretUtil.getZubSignByte(INPUTS[3], byText), StandardCharsets.US_ASCII));
        assertRaises(errorText("_XX_222_V_", -2, 0), () -> secretUtil.getZubSignByte(null, key(0)));
    }

    @Test
    public void externalSignByteDispatchesByCategory() throws Exception {
        byte[] secret = utf8(secretOf(0));
        for (byte[] input : INPUTS) {
            String text = new String(input, StandardCharsets.ISO_8859_1);
            byte[] value = text.contains("=") ? text.substring(text.indexOf('=') + 1).getBytes(StandardCharsets.ISO_8859_1) : input;
            assertEquals(hex(digest("MD5", value, secret), false), ascii(secretUtil.getExternalSignByte(input, new DataContext(0, 0, 0, null))));
            assertEquals(hex(digest("SHA-1", secret, input, secret), false),
                    ascii(secretUtil.getExternalSignByte(input, new DataContext(0, 2, 0, null))));
        }
        byte[] sso = utf8("SSO=s&DEV=d&IMEI=i&IMSI=m&TIME=t");
        assertEquals(hex(digest("MD5", utf8("sdim"), secret, utf8("t")), false),
                ascii(secretUtil.getExternalSignByte(sso, new DataContext(0, 1, 0, null))));
        assertRaises(errorText("getExternalSignNative", -304, 0),
                () -> secretUtil.getExternalSignByte(INPUTS[1], new DataContext(0, 3, 0, null)));
        assertRaises(errorText("getExternalSignNative", -2, 0), () -> secretUtil.getExternalSignByte(null, key(0)));
    }

    @Test
    public void zubTokenSignsKeySecretDataAndExtra() throws Exception {
        for (int index = 0; index < 2; index++) {
            byte[] appKey = utf8(TestPackages.APP_KEYS[index]);
            byte[] h1 = utf8(hex(digest("MD5", utf8(secretOf(index))), false));
            for (byte[] input : INPUTS) {
                String expected = hex(digest("MD5", appKey, h1, input, utf8("k=v&")), false);
                assertEquals(expected, secretUtil.getZubToken(input, "k=v&", key(index)));
            }
        }
        assertRaises(errorText("_XX_221_V_", -2, 1), () -> secretUtil.getZubToken(null, "k", key(0)));
        assertRaises(errorText("_XX_221_V_", -33, 3), () -> secretUtil.getZubToken(new byte[1], null, key(0)));
        assertRaises(errorText("_XXYYYA_DO__________", -2, 4), () -> secretUtil.getZubToken(new byte[1], "", key(0)));
    }

    @Test
    public void signNativeSignsTheNamedParameters() throws Exception {
        String md5Key = hex(digest("MD5", utf8(TestPackages.APP_KEYS[0])), false);
        for (byte[] data : INPUTS) {
            String dataText = new String(data, StandardCharsets.ISO_8859_1);
            int zero = dataText.indexOf('\0');
            byte[] textBytes = (zero < 0 ? dataText : dataText.substring(0, zero)).getBytes(StandardCharsets.ISO_8859_1);
            String signed = "E7&" + secretOf(0) + "&" + md5Key + "&a&1&i=x&s&" + hex(digest("MD5", textBytes), false) + "&t";
            assertEquals(hex(digest("MD5", signed.getBytes(StandardCharsets.ISO_8859_1)), false),
                    secretUtil.getSignNative(utf8("ECODE=E7^API=a^V=1^IMEI=i=x^IMSI=s^TIME=t"), data, key(0)));
        }
        // Both arrays null still reach the operation, which finds no API.
        assertRaises(errorText("_XXYYYA_CO__________", -2, 0), () -> secretUtil.getSignNative(null, null, key(0)));
        assertRaises(errorText("_XXYYYA_CO__________", -2, 5),
                () -> secretUtil.getSignNative(utf8("API=a^V=^IMEI=i^IMSI=s"), null, key(0)));
    }

    @Test
    public void checkSignatureIsLowerHexAndNeedsText() throws Exception {
        String first = securityCheck.getCheckSignatureNative("12345", key(0));
        assertTrue(first, first.matches("[0-9a-f]{32}"));
        assertEquals(first, securityCheck.getCheckSignatureNative("12345", key(0)));
        assertNotEquals(first, securityCheck.getCheckSignatureNative("12346", key(0)));
        assertNotEquals(first, securityCheck.getCheckSignatureNative("12345", key(1)));
        assertRaises(errorText("_CF_200_V_", -33, 0), () -> securityCheck.getCheckSignatureNative(null, key(0)));
    }

    @Test
    public void putNAndGetNAreAesCbcUnderTheSecret() throws Exception {
        for (int index = 0; index < 2; index++) {
            byte[] k = utf8(hex(digest("MD5", utf8(secretOf(index))), false).substring(0, 16));
            Cipher cipher = Cipher.getInstance("AES/CBC/PKCS5Padding");
            cipher.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(k, "AES"), new IvParameterSpec(k));
            for (int i = 1; i < INPUTS.length; i++) {
                byte[] sealed = utilKQ.PutN(INPUTS[i], key(index));
                assertEquals(Base64.getEncoder().encodeToString(cipher.doFinal(INPUTS[i])), ascii(sealed));
                assertArrayEquals(INPUTS[i], utilKQ.GetN(sealed, key(index)));
            }
        }
        assertNull(utilKQ.PutN(INPUTS[1], null));
        assertNull(utilKQ.PutN(null, key(0)));
        assertNull(utilKQ.GetN(null, key(0)));
        // Nothing to encrypt, or no base64 to decrypt: no result, no exception.
        assertNull(utilKQ.PutN(INPUTS[0], key(0)));
        assertNull(utilKQ.GetN(utf8("not base64 !"), key(0)));
    }

    static String ascii(byte[] bytes) {
        return new String(bytes, StandardCharsets.ISO_8859_1);
    }
}
