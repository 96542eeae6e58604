package com.velmor.kittest;

import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.GlobalInit;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * Runs on a class path without CImplSecretUtil: loading fails after the
 * first two classes were bound. The VM then closes the library, which stays
 * mapped (-z nodelete), so the bound methods remain callable.
 */
public class MissingClassTest {
    private static Throwable loadFailure;

    @BeforeClass
    public static void load() {
        try {
            GlobalInit.loadLibrary();
        } catch (Throwable thrown) {
            loadFailure = thrown;
        }
    }

    @Test
    public void theClassPathLacksCImplSecretUtil() {
        try {
            Class.forName("com.velmor.securityjni.impl.CImplSecretUtil");
            fail("CImplSecretUtil is on the class path");
        } catch (ClassNotFoundException expected) {
            // the point of this JVM
        }
    }

    @Test
    public void loadingFails() {
        assertNotNull("System.load succeeded", loadFailure);
        assertTrue(loadFailure.toString(), loadFailure instanceof LinkageError);
    }

    @Test
    public void theEarlierClassesStayBoundAndCallable() throws ReflectiveOperationException {
        for (int round = 0; round < 3; round++) {
            System.gc();
            for (TestKit.Bound bound : TestKit.rows(1, 5)) {
                BindingAssertions.assertBound(bound);
            }
        }
    }

    @Test
    public void theLaterClassesAreUntouched() throws ReflectiveOperationException {
        for (TestKit.Bound bound : TestKit.rows(10, 27)) {
            BindingAssertions.assertUnbound(bound);
        }
    }

    @Test
    public void theRefusedLibraryStaysMapped() throws IOException {
        String maps = new String(Files.readAllBytes(Paths.get("/proc/self/maps")));
        String path = Paths.get(TestKit.libraryPath()).toRealPath().toString();
        assertTrue(path + " is no longer mapped", maps.contains(path));
    }
}
