package com.velmor.kittest;

import static org.junit.Assert.assertEquals;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.pellowen.VoSecurityPellowenProxy;
import java.lang.reflect.Method;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.TreeSet;
import org.junit.BeforeClass;
import org.junit.Test;

/** System.load of the built library binds the 27 methods, and only that. */
public class RegistrationTest {
    private static int reportsAfterLoad;

    @BeforeClass
    public static void load() {
        GlobalInit.loadLibrary();
        // Taken before any test calls a method: the first call initialises.
        reportsAfterLoad = VoSecurityPellowenProxy.recentReports().size();
    }

    @Test
    public void theKitDeclaresExactlyTheTablesMethods() throws ClassNotFoundException {
        Map<String, TreeSet<String>> expected = new LinkedHashMap<>();
        for (String[] row : TestKit.TABLE) {
            expected.computeIfAbsent(row[0], k -> new TreeSet<>()).add(row[1] + row[2]);
        }
        assertEquals(8, expected.size());
        for (Map.Entry<String, TreeSet<String>> e : expected.entrySet()) {
            TreeSet<String> declared = new TreeSet<>();
            for (Method m : TestKit.nativeMethods(Class.forName(e.getKey()))) {
                declared.add(m.getName() + TestKit.descriptor(m));
            }
            assertEquals(e.getKey(), e.getValue(), declared);
        }
    }

    @Test
    public void everyMethodIsBoundToItsOwnHandler() throws ReflectiveOperationException {
        for (TestKit.Bound bound : TestKit.rows(1, 27)) {
            BindingAssertions.assertBound(bound);
        }
    }

    @Test
    public void nullArgumentsNeverCrashAndLeaveNothingPending() throws ReflectiveOperationException {
        // Twice through the table: an exception left pending by one call
        // would surface in the next one.
        for (int pass = 0; pass < 2; pass++) {
            for (TestKit.Bound bound : TestKit.rows(1, 27)) {
                BindingAssertions.assertBound(bound);
            }
        }
    }

    @Test
    public void loadingRunsNoInitialisation() {
        // The first initialisation reports to the proxy when a source fails;
        // loading alone sends nothing.
        assertEquals(0, reportsAfterLoad);
    }
}
