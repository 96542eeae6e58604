package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import android.content.SharedPreferences;
import com.velmor.host.FileSharedPreferences;
import com.velmor.host.PackageFileContext;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.Test;

/**
 * The host's preferences file: written whole and atomically, shared by the
 * process, safe under many threads, and never overwritten when unreadable.
 */
public class PreferencesFileTest {
    private static Path fresh(String name) throws Exception {
        Path dir = Files.createDirectories(TestPackages.work().resolve("prefs-" + name));
        return dir.resolve(name + ".properties");
    }

    /** Every batch value in the file: all keys present and from one batch. */
    private static long assertOneBatch(Map<String, String> values, int keys) {
        assertEquals(values.keySet().toString(), keys, values.size());
        Set<String> batches = new HashSet<>();
        for (int k = 0; k < keys; k++) {
            String v = values.get("k" + k);
            assertTrue("k" + k + " missing", v != null);
            batches.add(v.substring(0, v.indexOf(':')));
        }
        assertEquals(batches.toString(), 1, batches.size());
        return Long.parseLong(batches.iterator().next());
    }

    private static List<Path> temporaries(Path file) throws Exception {
        try (Stream<Path> s = Files.list(file.getParent())) {
            return s.filter(p -> p.getFileName().toString().endsWith(".tmp")).collect(Collectors.toList());
        }
    }

    @Test
    public void readersOfTheFileOnlyEverSeeWholeBatches() throws Exception {
        Path file = fresh("watched");
        SharedPreferences preferences = FileSharedPreferences.forFile(file);
        final int keys = 50;
        AtomicBoolean writing = new AtomicBoolean(true);
        ExecutorService pool = Executors.newSingleThreadExecutor();
        Future<Integer> reader = pool.submit(() -> {
            int seen = 0;
            long last = 0;
            while (writing.get()) {
                Map<String, String> values = FileSharedPreferences.readFile(file);
                if (!values.isEmpty()) {
                    long batch = assertOneBatch(values, keys);
                    assertTrue(batch >= last);
                    last = batch;
                    seen++;
                }
            }
            return seen;
        });
        String padding = "p".repeat(500);
        for (int batch = 1; batch <= 200; batch++) {
            SharedPreferences.Editor editor = preferences.edit();
            for (int k = 0; k < keys; k++) {
                editor.putString("k" + k, batch + ":" + padding);
            }
            assertTrue(editor.commit());
        }
        writing.set(false);
        assertTrue(reader.get(60, TimeUnit.SECONDS) > 0);
        pool.shutdown();
        assertEquals(200, assertOneBatch(FileSharedPreferences.readFile(file), keys));
        assertEquals(List.of(), temporaries(file));
    }

    @Test
    public void aWriterKilledMidWayLeavesAWholeBatch() throws Exception {
        Path file = fresh("killed");
        List<String> command = List.of(System.getProperty("java.home") + "/bin/java", "-cp",
                System.getProperty("java.class.path"), PreferencesWriterMain.class.getName(), file.toString(), "200");
        for (int run = 0; run < 3; run++) {
            Process writer = new ProcessBuilder(command).redirectErrorStream(true).start();
            BufferedReader out = new BufferedReader(new InputStreamReader(writer.getInputStream(), StandardCharsets.UTF_8));
            assertEquals("ready", out.readLine());
            Thread.sleep(150 + 100 * run);
            writer.destroyForcibly();
            assertTrue(writer.waitFor(30, TimeUnit.SECONDS));
            assertTrue(assertOneBatch(FileSharedPreferences.readFile(file), 200) >= 1);
        }
        // What a kill leaves beside the file is ignored by the next reader.
        SharedPreferences later = FileSharedPreferences.forFile(file);
        assertEquals(200, later.getAll().size());
    }

    @Test
    public void manyThreadsLoseNoValue() throws Exception {
        Path file = fresh("threads");
        SharedPreferences preferences = FileSharedPreferences.forFile(file);
        final int threads = 16;
        final int puts = 60;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int thread = t;
            done.add(pool.submit(() -> {
                for (int i = 0; i < puts; i++) {
                    String key = "t" + thread + "-" + i;
                    assertTrue(preferences.edit().putString(key, "v" + i).commit());
                    assertEquals("v" + i, preferences.getString(key, null));
                    // Rewriting one's own shared key: the last value wins.
                    assertTrue(preferences.edit().putString("last-" + thread, "v" + i).commit());
                    assertEquals("v" + i, preferences.getString("last-" + thread, null));
                }
                return null;
            }));
        }
        for (Future<?> f : done) {
            f.get(120, TimeUnit.SECONDS);
        }
        pool.shutdown();
        Map<String, String> disk = FileSharedPreferences.readFile(file);
        assertEquals(threads * puts + threads, disk.size());
        assertEquals(preferences.getAll(), disk);
        for (int t = 0; t < threads; t++) {
            assertEquals("v" + (puts - 1), disk.get("last-" + t));
        }
    }

    @Test
    public void oneObjectPerFileAndEditsTakeEffectTogether() throws Exception {
        Path file = fresh("edits");
        SharedPreferences preferences = FileSharedPreferences.forFile(file);
        assertSame(preferences, FileSharedPreferences.forFile(file.getParent().resolve(".").resolve(file.getFileName())));
        assertTrue(preferences.edit().putString("a", "1").putString("b", "2=\u00e9\n#x").commit());
        SharedPreferences.Editor pending = preferences.edit().putString("a", "changed").remove("b");
        assertEquals("1", preferences.getString("a", null));
        assertTrue(pending.commit());
        assertEquals("changed", preferences.getString("a", null));
        assertFalse(preferences.contains("b"));
        assertEquals(Map.of("a", "changed"), FileSharedPreferences.readFile(file));
        preferences.edit().putString("c", "3").putString("a", null).apply();
        assertEquals(Map.of("c", "3"), FileSharedPreferences.readFile(file));
        assertTrue(preferences.edit().clear().putString("d", "4").commit());
        assertEquals(Map.of("d", "4"), FileSharedPreferences.readFile(file));
        assertEquals("x", preferences.getString("absent", "x"));
        assertTrue(preferences.edit().putString("b", "2=\u00e9\n#x").commit());
        assertEquals("2=\u00e9\n#x", FileSharedPreferences.readFile(file).get("b"));
    }

    @Test
    public void anUnreadableFileIsNeverWrittenOver() throws Exception {
        Path file = fresh("malformed");
        byte[] damaged = "a=\\u00zz\n".getBytes(StandardCharsets.US_ASCII);
        Files.write(file, damaged);
        try {
            FileSharedPreferences.forFile(file);
            fail("a malformed file was taken as preferences");
        } catch (UncheckedIOException expected) {
            // Nothing cached: the next open reads the file again.
        }
        Files.write(file, "a=1\n".getBytes(StandardCharsets.US_ASCII));
        assertEquals("1", FileSharedPreferences.forFile(file).getString("a", null));
    }

    @Test
    public void theAppsPreferencesLiveInItsDataDirectory() throws Exception {
        Path dataDir = TestPackages.work().resolve("app-data");
        PackageFileContext context = new PackageFileContext("/nonexistent.apk", "com.velmor.prefs", dataDir);
        SharedPreferences preferences = context.getSharedPreferences("settings", PackageFileContext.MODE_PRIVATE);
        assertTrue(preferences.edit().putString("k", "v").commit());
        Path file = dataDir.resolve("shared_prefs").resolve("settings.properties");
        assertEquals(file, context.sharedPreferencesFile("settings"));
        assertEquals(Map.of("k", "v"), FileSharedPreferences.readFile(file));
        assertEquals("rw-------", java.nio.file.attribute.PosixFilePermissions.toString(
                Files.getPosixFilePermissions(file)));
        assertSame(preferences, new android.content.ContextWrapper(context).getSharedPreferences("settings", 0));
        try {
            context.getSharedPreferences("../escape", 0);
            fail("a name with a slash was taken");
        } catch (IllegalArgumentException expected) {
            // Only names of files inside shared_prefs.
        }
        assertNull(context.getSharedPreferences("other", 0).getString("k", null));
    }
}
