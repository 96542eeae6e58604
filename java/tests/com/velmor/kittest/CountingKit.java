package com.velmor.kittest;

import com.velmor.host.PackageFileContext;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplSecretUtil;
import com.velmor.securityjni.impl.CImplSecurityCheck;
import com.velmor.securityjni.impl.CImplStaticData;
import com.velmor.securityjni.impl.CImplUtilKQ;
import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.DataContext;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicInteger;

/** The kit's objects over one package; InitGlobalData calls are counted. */
final class CountingKit {
    final AtomicInteger initGlobalDataCalls = new AtomicInteger();
    final GlobalInit global;
    final CImplStaticData staticData;
    final CImplSecretUtil secretUtil;
    final CImplSecurityCheck securityCheck;
    final CImplUtilKQ utilKQ;
    final SecurityTestCode testCode;

    CountingKit(Path apk) {
        this(new PackageFileContext(apk.toString(), TestPackages.PACKAGE_NAME));
    }

    CountingKit(PackageFileContext base) {
        GlobalInit.loadLibrary();
        global = TestPackages.global(base);
        staticData = new CImplStaticData(global) {
            @Override
            public void InitGlobalData() {
                initGlobalDataCalls.incrementAndGet();
                super.InitGlobalData();
            }
        };
        secretUtil = new CImplSecretUtil(global) {
            @Override
            public void InitGlobalData() {
                initGlobalDataCalls.incrementAndGet();
                super.InitGlobalData();
            }
        };
        securityCheck = new CImplSecurityCheck(global) {
            @Override
            public void InitGlobalData() {
                initGlobalDataCalls.incrementAndGet();
                super.InitGlobalData();
            }
        };
        utilKQ = new CImplUtilKQ(global) {
            @Override
            public void InitGlobalData() {
                initGlobalDataCalls.incrementAndGet();
                super.InitGlobalData();
            }
        };
        testCode = new SecurityTestCode(global);
    }

    /** Every initialising method with arguments that succeed on a good package. */
    InitSignedPackageTest.Call[] everyMethod() {
        DataContext key = new DataContext(0, 0, 0, null);
        byte[] data = {1, 2, 3};
        return new InitSignedPackageTest.Call[] {
            () -> securityCheck.getCheckSignatureNative("12345", key),
            () -> staticData.getAppKeyByte(key),
            () -> staticData.getTtidByte(),
            () -> staticData.getMMPidByte(),
            () -> staticData.getExtraDataByte("channel"),
            () -> secretUtil.getSignNative(TestPackages.utf8("API=a^V=1^IMEI=i^IMSI=s"), data, key),
            () -> secretUtil.getZubToken(data, "k", key),
            () -> secretUtil.getZubSignByte(data, key),
            () -> secretUtil.getExternalSignByte(data, key),
            () -> utilKQ.PutN(data, key),
            () -> utilKQ.GetN(TestPackages.utf8("AAAAAAAAAAAAAAAAAAAAAA=="), key),
        };
    }
}
