package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.fail;

import android.content.Context;
import android.content.ContextWrapper;
import android.content.pm.PackageInfo;
import android.content.pm.PackageManager;
import com.velmor.host.PackageFileContext;
import com.velmor.security.ProtocalEntry;
import com.velmor.security.ProtocolManager;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplDynamicData;
import java.io.FileNotFoundException;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.Test;

/** The host stand-ins of the platform classes, and the kit's plain Java. */
public class HostAndroidTest {
    private static byte[] file(String property) throws IOException {
        return Files.readAllBytes(Paths.get(TestKit.required(property)));
    }

    @Test
    public void aContextWrapperDelegatesToItsBase() {
        PackageFileContext base = new PackageFileContext("/data/app/com.velmor.demo-1.apk", "com.velmor.demo");
        ContextWrapper app = new ContextWrapper(base);
        assertSame(base, app.getBaseContext());
        assertEquals("/data/app/com.velmor.demo-1.apk", app.getPackageCodePath());
        assertEquals("com.velmor.demo", app.getPackageName());
        assertSame(base, app.getApplicationContext());
        base.setApplicationContext(app);
        assertSame(app, app.getApplicationContext());
    }

    @Test
    public void theLibrarysClassWalkReachesContextWrapper() {
        // Three classes below the end of an app context's superclass chain.
        Class<?> c = TestKit.global().getContext().getClass();
        java.util.List<Class<?>> chain = new java.util.ArrayList<>();
        for (; c != null; c = c.getSuperclass()) {
            chain.add(c);
        }
        assertSame(ContextWrapper.class, chain.get(chain.size() - 3));
        assertSame(Context.class, chain.get(chain.size() - 2));
    }

    @Test
    public void assetsComeFromThePackage() throws IOException {
        Context context = TestKit.global().getContext();
        try (InputStream in = context.getAssets().open("qz_11.jpg")) {
            assertArrayEquals(file("vraxeg.test.asset"), in.readAllBytes());
        }
        try {
            context.getAssets().open("absent.jpg");
            fail("an absent asset opened");
        } catch (FileNotFoundException expected) {
            // as on a device
        }
    }

    @Test
    public void theSignatureIsTheCertificateKeytoolExported() throws Exception {
        PackageManager pm = TestKit.global().getContext().getPackageManager();
        PackageInfo info = pm.getPackageInfo(TestKit.PACKAGE_NAME, PackageManager.GET_SIGNATURES);
        assertEquals(1, info.signatures.length);
        assertArrayEquals(file("vraxeg.test.certificate"), info.signatures[0].toByteArray());
        assertNull(pm.getPackageInfo(TestKit.PACKAGE_NAME, 0).signatures);
        try {
            pm.getPackageInfo("com.other", PackageManager.GET_SIGNATURES);
            fail("an unknown package was found");
        } catch (PackageManager.NameNotFoundException expected) {
            // as on a device
        }
    }

    @Test
    public void anUnsignedPackageHasNoSignatures() throws Exception {
        PackageFileContext base = new PackageFileContext(TestKit.required("vraxeg.test.unsignedPackage"),
                TestKit.PACKAGE_NAME);
        PackageInfo info = base.getPackageManager().getPackageInfo(TestKit.PACKAGE_NAME, PackageManager.GET_SIGNATURES);
        assertEquals(0, info.signatures.length);
    }

    @Test
    public void getSignaturesIsAStaticIntField() throws NoSuchFieldException {
        // The library reads it through JNI, on the manager's class or its superclass.
        java.lang.reflect.Field f = PackageManager.class.getField("GET_SIGNATURES");
        assertEquals(int.class, f.getType());
        assertEquals(Modifier.PUBLIC | Modifier.STATIC | Modifier.FINAL, f.getModifiers());
    }

    @Test
    public void dynamicDataTextsAndProtocolEntries() {
        CImplDynamicData data = new CImplDynamicData(TestKit.global());
        assertNull(data.GetString("k"));
        data.SetString("k", "v");
        assertEquals("v", data.GetString("k"));
        data.SetString("k", null);
        assertNull(data.GetString("k"));

        ProtocolManager.setCurrent(null);
        assertEquals(-1, ProtocolManager.storeDataToFile(null));
        ProtocalEntry org = ProtocolManager.recoverConfigFromOrg();
        assertEquals(ProtocolManager.DEFAULT_VERSION, org.v);
    }

    @Test
    public void globalInitNeedsAContext() {
        try {
            new GlobalInit(null);
            fail("accepted a null context");
        } catch (IllegalArgumentException expected) {
            // the library needs the app's context
        }
    }
}
