package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.fail;

import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.BeforeClass;
import org.junit.Test;

/** CE_process, CE_processThrowNew and the report to the proxy. */
public class ExceptionTest {
    @BeforeClass
    public static void load() {
        NativeShim.load();
    }

    @Test
    public void ceProcessClearsAPendingExceptionAndThenCallsBack() {
        // result * 100 + callbacks * 10 + still pending
        assertEquals(0, NativeShim.ceProcess(null, true));
        assertEquals(110, NativeShim.ceProcess(new IllegalStateException("pending"), true));
        assertEquals(100, NativeShim.ceProcess(new IllegalStateException("pending"), false));
    }

    private static String thrownText(String tag, int code, int extra, int preserve) {
        try {
            NativeShim.ceProcessThrowNew(tag.getBytes(StandardCharsets.UTF_8), code, extra, preserve, false);
        } catch (Exception e) {
            assertSame(Exception.class, e.getClass());
            return e.getMessage();
        }
        fail("nothing raised for " + tag);
        return null;
    }

    @Test
    public void errorTexts() {
        String tag47 = "A".repeat(47);
        Object[][] kCases = {
            {"NativeDeEnTool", -41, 0, 0, "functionName:NativeDeEnTool:errorCode:-41:extraData:0:preserve:0"},
            {"T-__JIa", 5, -1, 2, "functionName:T-__JIa:errorCode:5:extraData:-1:preserve:2"},
            {tag47, Integer.MIN_VALUE, Integer.MAX_VALUE, 1,
                "functionName:" + tag47 + ":errorCode:-2147483648:extraData:2147483647:preserve:1"},
            // A foreign record without its terminating zero is cut at 47.
            {"B".repeat(48), 1024, 0, 0, "functionName:" + "B".repeat(47) + ":errorCode:1024:extraData:0:preserve:0"},
            {"", -2, 0, 0, "functionName::errorCode:-2:extraData:0:preserve:0"},
        };
        for (Object[] c : kCases) {
            assertEquals(c[4], thrownText((String) c[0], (int) c[1], (int) c[2], (int) c[3]));
        }
    }

    @Test
    public void codeZeroRaisesNothingWhateverTheTag() {
        assertEquals(0, NativeShim.ceProcessThrowNew("STTT_PPP_PS__".getBytes(StandardCharsets.UTF_8), 0, 5, 6, false));
        assertEquals(0, NativeShim.ceProcessThrowNew(new byte[0], -1, 0, 0, true));
    }

    @Test
    public void reportToJavaSendsTheFourTexts() {
        VoSecurityPellowenProxy.clearReports();
        NativeShim.reportToJava("InitDataProc", -32, 1, 0);
        List<VoSecurityPellowenProxy.Report> reports = VoSecurityPellowenProxy.recentReports();
        assertEquals(1, reports.size());
        VoSecurityPellowenProxy.Report r = reports.get(0);
        assertEquals("SecurityException", r.kind);
        assertEquals("INIT", r.stage);
        assertEquals("functionName:InitDataProc:errorCode:-32:extraData:1:preserve:0", r.text);
        assertEquals("1.1.0", r.version);
    }

    @Test
    public void theProxyKeepsTheLatestReports() {
        VoSecurityPellowenProxy.clearReports();
        for (int i = 0; i < VoSecurityPellowenProxy.KEPT_REPORTS + 3; i++) {
            NativeShim.reportToJava("stage" + i, -1, 0, 0);
        }
        List<VoSecurityPellowenProxy.Report> reports = VoSecurityPellowenProxy.recentReports();
        assertEquals(VoSecurityPellowenProxy.KEPT_REPORTS, reports.size());
        assertEquals("functionName:stage3:errorCode:-1:extraData:0:preserve:0", reports.get(0).text);
    }
}
