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
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.TreeMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.Assume;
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

    /** The batch the file holds: it parses, and every key is from that batch. */
    private static long batchOnDisk(Path file, int keys) throws Exception {
        Map<String, String> values = FileSharedPreferences.readFile(file);
        return values.isEmpty() ? 0 : assertOneBatch(values, keys);
    }

    /**
     * kill -9 at random moments of a writer's loop of commits (the rounds
     * are vraxeg.test.killRounds, 20 unless set): after every kill the file
     * holds the last batch whose commit returned or the one in flight, and
     * what the kills leave beside it never piles up, as each writer clears
     * its predecessor's on opening the file.
     */
    @Test
    public void aWriterKilledAtAnyMomentLeavesTheOldOrTheNewBatch() throws Exception {
        Path file = fresh("killed");
        final int keys = 200;
        int rounds = Integer.getInteger("vraxeg.test.killRounds", 20);
        long seed = Long.getLong("vraxeg.test.seed", System.nanoTime());
        Random random = new Random(seed);
        List<String> command = List.of(System.getProperty("java.home") + "/bin/java", "-XX:TieredStopAtLevel=1",
                "-cp", System.getProperty("java.class.path"), PreferencesWriterMain.class.getName(), file.toString(),
                Integer.toString(keys));
        long held = 0;
        for (int round = 0; round < rounds; round++) {
            String where = "round " + round + " of seed " + seed;
            Process writer = new ProcessBuilder(command).redirectErrorStream(true).start();
            BufferedReader out = new BufferedReader(new InputStreamReader(writer.getInputStream(), StandardCharsets.UTF_8));
            assertEquals(where, "ready", out.readLine());
            Thread.sleep(random.nextInt(400));
            // kill -9; Process.destroyForcibly would also close the pipe unread.
            assertTrue(where, writer.toHandle().destroyForcibly());
            assertTrue(where, writer.waitFor(30, TimeUnit.SECONDS));
            long returned = held;
            for (String line = out.readLine(); line != null; line = out.readLine()) {
                returned = Long.parseLong(line);
            }
            long onDisk = batchOnDisk(file, keys);
            assertTrue(where + ": " + onDisk + " on disk, " + returned + " committed",
                    onDisk == returned || onDisk == returned + 1);
            held = onDisk;
            assertTrue(where + ": " + temporaries(file), temporaries(file).size() <= 1);
        }
        // On a loaded machine no round may have reached its first commit.
        SharedPreferences later = FileSharedPreferences.forFile(file);
        assertEquals(held == 0 ? 0 : keys, later.getAll().size());
        assertEquals(List.of(), temporaries(file));
    }

    /** Makes every write of a preferences file fail; closing the result undoes it. */
    private interface Fault {
        AutoCloseable set(Path file) throws Exception;
    }

    /** smallFits: whether a commit of a few bytes still succeeds under the fault. */
    private static final class FaultCase {
        private final String name;
        private final Fault fault;
        private final boolean smallFits;

        FaultCase(String name, Fault fault, boolean smallFits) {
            this.name = name;
            this.fault = fault;
            this.smallFits = smallFits;
        }

        String name() {
            return name;
        }

        Fault fault() {
            return fault;
        }

        boolean smallFits() {
            return smallFits;
        }
    }

    private static final String BIG = "b".repeat(16 * 1024);

    /** values with the long ones shortened, for readable failures. */
    private static Map<String, ?> shown(Map<String, ?> values) {
        Map<String, Object> out = new TreeMap<>();
        for (Map.Entry<String, ?> e : values.entrySet()) {
            String v = String.valueOf(e.getValue());
            out.put(e.getKey(), v.length() > 40 ? "<" + v.length() + " characters>" : v);
        }
        return out;
    }

    /**
     * Under the fault a commit that writes BIG returns false and changes
     * nothing, in memory or on disk, and leaves no temporary file; once the
     * fault is gone the next commit succeeds and carries none of the failed
     * changes, and the failed one then fits.
     */
    private static void assertFailedWritesChangeNothing(FaultCase c) throws Exception {
        Path file = fresh(c.name().replace(' ', '-'));
        SharedPreferences preferences = FileSharedPreferences.forFile(file);
        assertTrue(preferences.edit().putString("kept", "old").putString("removed", "x").commit());
        Map<String, String> expected = new HashMap<>(FileSharedPreferences.readFile(file));
        AutoCloseable undo = c.fault().set(file);
        try {
            assertFalse(c.name(), preferences.edit().putString("kept", BIG).remove("removed").commit());
            assertEquals(c.name(), shown(expected), shown(preferences.getAll()));
            preferences.edit().putString("applied", BIG).apply();
            assertFalse(c.name(), preferences.contains("applied"));
            // A failure leaves nothing behind that fails the next write.
            assertEquals(c.name(), c.smallFits(), preferences.edit().putString("small", "1").commit());
            if (c.smallFits()) {
                expected.put("small", "1");
            }
            assertEquals(c.name(), shown(expected), shown(preferences.getAll()));
        } finally {
            undo.close();
        }
        assertEquals(c.name(), shown(expected), shown(FileSharedPreferences.readFile(file)));
        assertEquals(c.name(), List.of(), temporaries(file));
        assertTrue(c.name(), preferences.edit().putString("after", "2").commit());
        expected.put("after", "2");
        assertEquals(c.name(), shown(expected), shown(FileSharedPreferences.readFile(file)));
        assertEquals(c.name(), shown(expected), shown(preferences.getAll()));
        assertTrue(c.name(), preferences.edit().putString("kept", BIG).commit());
        assertEquals(c.name(), BIG, FileSharedPreferences.readFile(file).get("kept"));
    }

    /** Moves path aside and puts what make creates in its place, until closed. */
    private static AutoCloseable replaced(Path path, Fault make) throws Exception {
        Path aside = path.resolveSibling(path.getFileName() + ".aside");
        Files.move(path, aside);
        make.set(path);
        return () -> {
            deleteTree(path);
            Files.move(aside, path);
        };
    }

    private static void deleteTree(Path path) throws Exception {
        try (Stream<Path> s = Files.walk(path)) {
            for (Path p : s.sorted(Comparator.reverseOrder()).collect(Collectors.toList())) {
                Files.delete(p);
            }
        }
    }

    /** Faults that hold for root as for anyone. */
    @Test
    public void aWriteThatFailsChangesNothingAndTheNextOneWorks() throws Exception {
        FaultCase[] cases = {
            // Past the limit a write fails as on a full disk; a small set still fits.
            new FaultCase("full disk", file -> FileSizeLimit.of(4096), true),
            // The rename at the end fails: the temporary file was written.
            new FaultCase("directory in place of the file", file -> replaced(file, at -> {
                Files.createDirectories(at.resolve("inside"));
                return null;
            }), false),
            // Nothing can be created: the first step fails.
            new FaultCase("file in place of the directory", file -> replaced(file.getParent(), at -> {
                Files.write(at, new byte[] {1});
                return null;
            }), false),
        };
        for (FaultCase c : cases) {
            assertFailedWritesChangeNothing(c);
        }
    }

    /**
     * Commits that wait together are written together: one among them that
     * does not fit must fail alone, not take the others with it.
     */
    @Test
    public void commitsWrittenTogetherFailOnlyForThemselves() throws Exception {
        Path file = fresh("together");
        SharedPreferences preferences = FileSharedPreferences.forFile(file);
        final int threads = 8;
        final int rounds = 40;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        FileSizeLimit full = FileSizeLimit.of(4096);
        try {
            for (int t = 0; t < threads; t++) {
                final String key = "t" + t;
                done.add(pool.submit(() -> {
                    for (int i = 0; i < rounds; i++) {
                        assertTrue(key + " " + i, preferences.edit().putString(key, "v" + i).commit());
                        assertFalse(key + " " + i, preferences.edit().putString(key, BIG).commit());
                        assertEquals(key + " " + i, "v" + i, preferences.getString(key, null));
                    }
                    return null;
                }));
            }
            for (Future<?> f : done) {
                f.get(120, TimeUnit.SECONDS);
            }
        } finally {
            full.close();
            pool.shutdown();
        }
        Map<String, String> disk = FileSharedPreferences.readFile(file);
        assertEquals(threads, disk.size());
        for (int t = 0; t < threads; t++) {
            assertEquals("v" + (rounds - 1), disk.get("t" + t));
        }
    }

    @Test
    public void aReadOnlyDirectory() throws Exception {
        Path file = fresh("read-only");
        Path dir = file.getParent();
        Files.write(file, "a=1\n".getBytes(StandardCharsets.US_ASCII));
        Path stray = dir.resolve(file.getFileName() + ".42.tmp");
        Files.write(stray, new byte[] {1});
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("r-x------"));
        try {
            boolean writable;
            try {
                Files.delete(Files.createFile(dir.resolve("probe")));
                writable = true;
            } catch (AccessDeniedException expected) {
                writable = false;
            }
            String skip = "skipped: a read-only directory is writable for root;"
                    + " aWriteThatFailsChangesNothingAndTheNextOneWorks covers failed writes";
            if (writable) {
                System.out.println(skip);
            }
            Assume.assumeFalse(skip, writable);
            // A stray temporary file that cannot be removed does not stop the open.
            SharedPreferences preferences = FileSharedPreferences.forFile(file);
            assertEquals("1", preferences.getString("a", null));
            assertTrue(Files.exists(stray));
        } finally {
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwx------"));
        }
        Files.delete(stray);
        assertFailedWritesChangeNothing(new FaultCase("read-only directory", f -> {
            Files.setPosixFilePermissions(f.getParent(), PosixFilePermissions.fromString("r-x------"));
            return () -> Files.setPosixFilePermissions(f.getParent(), PosixFilePermissions.fromString("rwx------"));
        }, false));
    }

    @Test
    public void openingTheFileRemovesWhatKilledWritersLeft() throws Exception {
        Path file = fresh("strays");
        Files.write(file, "a=1\n".getBytes(StandardCharsets.US_ASCII));
        String name = file.getFileName().toString();
        // {entry beside the file, whether it is a writer's temporary file}
        Object[][] entries = {
            {name + ".123.tmp", true},
            {name + ".18446744073709551615.tmp", true},
            {name + ".tmp", false},
            {name + ".12a.tmp", false},
            {name + ".123.tmp.bak", false},
            {"other.properties.123.tmp", false},
        };
        for (Object[] e : entries) {
            Files.write(file.resolveSibling((String) e[0]), "k=partial".getBytes(StandardCharsets.US_ASCII));
        }
        // Only files go: a directory of that name is nobody's temporary file.
        Path directory = Files.createDirectory(file.resolveSibling(name + ".7.tmp"));
        assertEquals("1", FileSharedPreferences.forFile(file).getString("a", null));
        for (Object[] e : entries) {
            assertEquals((String) e[0], !(Boolean) e[1], Files.exists(file.resolveSibling((String) e[0])));
        }
        assertTrue(Files.isDirectory(directory));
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
