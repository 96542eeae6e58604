package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

/**
 * 32 threads whose first native calls start together: one of them runs
 * the initialisation (and the Java InitGlobalData) once, the others wait
 * for it, and all see the same answers.
 */
public class ConcurrentInitTest {
    static final int THREADS = 32;

    @Test
    public void initialisationRunsOnceAndEveryoneAgrees() throws Exception {
        TestPackages.Signer signer = TestPackages.signer("threads");
        CountingKit kit = new CountingKit(
                TestPackages.signedPackage("threads", TestPackages.entries(TestPackages.image(signer)), signer));
        InitSignedPackageTest.Call[] methods = kit.everyMethod();
        CyclicBarrier start = new CyclicBarrier(THREADS);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        List<Future<Object>> results = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            InitSignedPackageTest.Call first = methods[t % 4 == 0 ? 2 : t % methods.length];
            Callable<Object> task = () -> {
                start.await(60, TimeUnit.SECONDS);
                Object value = first.run();
                // Then the same call everyone makes, to compare.
                return new Object[] {value, kit.staticData.getTtidByte(), kit.secretUtil.getZubSignByte(new byte[] {7}, null)};
            };
            results.add(pool.submit(task));
        }
        byte[] ttid = null;
        byte[] signature = null;
        for (Future<Object> f : results) {
            Object[] r = (Object[]) f.get(120, TimeUnit.SECONDS);  // a deadlock ends here
            if (ttid == null) {
                ttid = (byte[]) r[1];
                signature = (byte[]) r[2];
            }
            assertArrayEquals(ttid, (byte[]) r[1]);
            assertArrayEquals(signature, (byte[]) r[2]);
        }
        pool.shutdown();
        assertArrayEquals(TestPackages.utf8(TestPackages.TTID), ttid);
        assertEquals(1, kit.initGlobalDataCalls.get());
    }
}
