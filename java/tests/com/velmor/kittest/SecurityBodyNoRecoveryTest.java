package com.velmor.kittest;

import static com.velmor.kittest.BodyTokens.assertSealedTo;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.fail;

import android.content.Context;
import com.velmor.security.ProtocalEntry;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplSecurityBody;
import com.velmor.securityjni.tools.DataContext;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * getSecBodyDataNative in an app without ProtocolManager (its JVM sees the
 * kit without that class): an invalid suite has nothing to recover from,
 * and null arguments return before the library initialises.
 */
public class SecurityBodyNoRecoveryTest {
    private static final String KEY_TEXT = "key";
    private static final AtomicInteger initGlobalDataCalls = new AtomicInteger();
    private static final List<Object> answersBeforeInit = new ArrayList<>();
    private static int initCallsAfterNullArguments;

    private static TestPackages.Signer signer;
    private static CImplSecurityBody body;
    private static Context context;

    @BeforeClass
    public static void setUp() throws Exception {
        BodyTokens.setUpDevice();
        signer = TestPackages.signer("nomanager");
        Path apk = TestPackages.signedPackage("nomanager", TestPackages.entries(TestPackages.image(signer)), signer);
        GlobalInit.loadLibrary();
        GlobalInit global = TestPackages.global(apk);
        global.setDeviceIds(BodyTokens.IMEI, BodyTokens.IMSI);
        body = new CImplSecurityBody(global) {
            @Override
            public void InitGlobalData() {
                initGlobalDataCalls.incrementAndGet();
                super.InitGlobalData();
            }
        };
        context = BodyTokens.audioContext(global.getContext());

        // The first native calls of the process, each with one null argument.
        ProtocalEntry entry = new ProtocalEntry(0x00010001, "1.1.0");
        DataContext dc = new DataContext();
        byte[] payload = new byte[3];
        answersBeforeInit.add(body.getSecBodyDataNative(payload, KEY_TEXT, entry, dc, null));
        answersBeforeInit.add(body.getSecBodyDataNative(null, KEY_TEXT, entry, dc, context));
        answersBeforeInit.add(body.getSecBodyDataNative(payload, null, entry, dc, context));
        answersBeforeInit.add(body.getSecBodyDataNative(payload, KEY_TEXT, null, dc, context));
        answersBeforeInit.add(body.getSecBodyDataNative(payload, KEY_TEXT, entry, null, context));
        initCallsAfterNullArguments = initGlobalDataCalls.get();
    }

    @Test
    public void nullArgumentsReturnNullWithoutInitialising() {
        assertEquals(5, answersBeforeInit.size());
        for (Object answer : answersBeforeInit) {
            assertNull(answer);
        }
        assertEquals(0, initCallsAfterNullArguments);
    }

    @Test
    public void anInvalidSuiteWithNothingToRecoverFromGivesNull() throws Exception {
        try {
            Class.forName("com.velmor.security.ProtocolManager");
            fail("this JVM must not see ProtocolManager");
        } catch (ClassNotFoundException expected) {
            // as the test requires
        }
        for (int suite : new int[] {-1, 0, 0x00010000, 0x00030001}) {
            assertNull(Integer.toHexString(suite),
                    body.getSecBodyDataNative(new byte[3], KEY_TEXT, new ProtocalEntry(suite, "1.1.0"), new DataContext(), context));
        }
        assertEquals(1, initGlobalDataCalls.get());
    }

    @Test
    public void aValidSuiteNeedsNoProtocolManager() throws Exception {
        int suite = 0x00080008;  // CAMELLIA128, then DES
        byte[] payload = {1, 2, 3};
        byte[] token = body.getSecBodyDataNative(payload, KEY_TEXT, new ProtocalEntry(suite, "6.0"), new DataContext(), context);
        assertNotNull(token);
        assertSealedTo("no manager", token, KEY_TEXT, signer.keyBytes, TestPackages.utf8(TestPackages.APP_KEYS[0]),
                suite, "6.0", payload);
    }
}
