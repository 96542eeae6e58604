package com.velmor.host;

import android.content.SharedPreferences;
import java.io.IOException;
import java.io.Reader;
import java.io.UncheckedIOException;
import java.io.Writer;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Properties;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Host only: preferences kept in one file, as a device keeps an app's
 * preferences in its data directory.
 *
 * <p>Every commit writes the whole set to a new temporary file beside the
 * file (owner-only permissions), forces it to disk and renames it over the
 * file. The file therefore always holds a complete set, the old or the new
 * one: an interrupted write leaves at most a stray temporary file and never
 * costs the values already stored. Stray temporary files of writers that
 * were killed are removed when the file is opened.
 *
 * <p>A commit's changes become visible once they are on disk. When the
 * write fails (a full or read-only disk) the commit returns false and
 * changes nothing, neither in memory nor on disk; nothing of the failure
 * stays behind, so the next commit writes afresh and succeeds once there is
 * room again. {@link Editor#apply} is a commit whose result is dropped.
 *
 * <p>One object per file and process ({@link #forFile}), so every user in
 * the process sees the same values. Readers never block; commits are
 * serialised in the order they were made, and commits that wait while a
 * write is in progress are written together by the next writer, falling
 * back to one write each when that write fails. Several processes writing
 * one file at the same time are not supported (nor are they on a device).
 */
public final class FileSharedPreferences implements SharedPreferences {
    private static final ConcurrentHashMap<Path, FileSharedPreferences> OPEN = new ConcurrentHashMap<>();
    private static final String TEMPORARY_SUFFIX = ".tmp";

    /** Changes of one commit, and what became of them. */
    private static final class Batch {
        final boolean clear;
        final Map<String, String> changes;
        boolean done; // guarded by writeLock
        boolean written; // guarded by writeLock

        Batch(boolean clear, Map<String, String> changes) {
            this.clear = clear;
            this.changes = changes;
        }
    }

    private final Path file;
    /** What the file holds; never modified once made. */
    private volatile Map<String, String> values;
    private final Object writeLock = new Object();
    private final ArrayDeque<Batch> pending = new ArrayDeque<>(); // guarded by itself

    private FileSharedPreferences(Path file, Map<String, String> values) {
        this.file = file;
        this.values = Collections.unmodifiableMap(values);
    }

    /**
     * The preferences of file, read from it on first use in the process (an
     * absent file is an empty set). A file that cannot be read throws, and
     * nothing is written over it. Temporary files that writers of the file
     * left behind are removed first (where the directory allows it).
     */
    public static FileSharedPreferences forFile(Path file) {
        Path key = file.toAbsolutePath().normalize();
        return OPEN.computeIfAbsent(key, path -> {
            removeStrayTemporaries(path);
            try {
                return new FileSharedPreferences(path, readFile(path));
            } catch (IOException e) {
                throw new UncheckedIOException("preferences not readable: " + path, e);
            }
        });
    }

    /** What file holds now, read afresh (empty when absent). */
    public static Map<String, String> readFile(Path file) throws IOException {
        Properties properties = new Properties();
        try (Reader in = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
            properties.load(in);
        } catch (NoSuchFileException absent) {
            return new HashMap<>();
        } catch (IllegalArgumentException malformed) {
            throw new IOException("malformed preferences file " + file, malformed);
        }
        Map<String, String> values = new HashMap<>();
        for (String name : properties.stringPropertyNames()) {
            values.put(name, properties.getProperty(name));
        }
        return values;
    }

    private static String temporaryPrefix(Path file) {
        return file.getFileName() + ".";
    }

    /** A name {@link Files#createTempFile} makes for file: prefix, digits, suffix. */
    private static boolean isTemporaryOf(Path file, Path candidate) {
        String name = candidate.getFileName().toString();
        String prefix = temporaryPrefix(file);
        int end = name.length() - TEMPORARY_SUFFIX.length();
        if (end <= prefix.length() || !name.startsWith(prefix) || !name.endsWith(TEMPORARY_SUFFIX)) {
            return false;
        }
        return name.substring(prefix.length(), end).chars().allMatch(c -> c >= '0' && c <= '9');
    }

    /**
     * Only one process writes the file, and it is opening it now: any
     * temporary file of it is a dead writer's. One that cannot be removed
     * is left; it costs space, never values.
     */
    private static void removeStrayTemporaries(Path file) {
        Path dir = file.getParent();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir, p -> isTemporaryOf(file, p))) {
            for (Path stray : entries) {
                if (Files.isRegularFile(stray, LinkOption.NOFOLLOW_LINKS)) {
                    try {
                        Files.deleteIfExists(stray);
                    } catch (IOException ignored) {
                        // A read-only directory: reading still works.
                    }
                }
            }
        } catch (NoSuchFileException absent) {
            // No directory yet, so nothing left in it.
        } catch (IOException ignored) {
            // Not listable: the read below says whether the file is usable.
        }
    }

    public Path file() {
        return file;
    }

    @Override
    public String getString(String key, String defValue) {
        String value = values.get(key);
        return value != null ? value : defValue;
    }

    @Override
    public boolean contains(String key) {
        return values.containsKey(key);
    }

    @Override
    public Map<String, ?> getAll() {
        return new HashMap<>(values);
    }

    @Override
    public SharedPreferences.Editor edit() {
        return new Editor();
    }

    private static Map<String, String> withChanges(Map<String, String> base, List<Batch> batches) {
        Map<String, String> out = new HashMap<>(base);
        for (Batch batch : batches) {
            if (batch.clear) {
                out.clear();
            }
            for (Map.Entry<String, String> e : batch.changes.entrySet()) {
                if (e.getValue() == null) {
                    out.remove(e.getKey());
                } else {
                    out.put(e.getKey(), e.getValue());
                }
            }
        }
        return out;
    }

    /** Writes batch (and whatever waits with it) and shows it; false when its write failed. */
    private boolean commit(Batch batch) {
        synchronized (pending) {
            pending.add(batch);
        }
        synchronized (writeLock) {
            if (batch.done) {
                return batch.written;
            }
            List<Batch> group;
            synchronized (pending) {
                group = new ArrayList<>(pending);
                pending.clear();
            }
            if (!writeAndShow(group) && group.size() > 1) {
                // One change that does not fit must not cost the others theirs.
                for (Batch one : group) {
                    writeAndShow(List.of(one));
                }
            }
            return batch.written;
        }
    }

    /** Writes group's changes over the values and shows them; the caller holds writeLock. */
    private boolean writeAndShow(List<Batch> group) {
        Map<String, String> next = withChanges(values, group);
        boolean written;
        try {
            write(next);
            values = Collections.unmodifiableMap(next);
            written = true;
        } catch (IOException e) {
            written = false;
        }
        for (Batch batch : group) {
            batch.done = true;
            batch.written = written;
        }
        return written;
    }

    private void write(Map<String, String> values) throws IOException {
        Properties properties = new Properties();
        properties.putAll(values);
        Path dir = file.getParent();
        Files.createDirectories(dir);
        Path temporary = Files.createTempFile(dir, temporaryPrefix(file), TEMPORARY_SUFFIX);
        try {
            try (FileChannel channel = FileChannel.open(temporary, StandardOpenOption.WRITE);
                    Writer out = Channels.newWriter(channel, StandardCharsets.UTF_8)) {
                properties.store(out, null);
                out.flush();
                channel.force(true);
            }
            Files.move(temporary, file, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } finally {
            Files.deleteIfExists(temporary);
        }
    }

    private final class Editor implements SharedPreferences.Editor {
        private final Map<String, String> changes = new LinkedHashMap<>();
        private boolean clear;

        @Override
        public synchronized SharedPreferences.Editor putString(String key, String value) {
            changes.put(Objects.requireNonNull(key, "key"), value);
            return this;
        }

        @Override
        public synchronized SharedPreferences.Editor remove(String key) {
            changes.put(Objects.requireNonNull(key, "key"), null);
            return this;
        }

        @Override
        public synchronized SharedPreferences.Editor clear() {
            clear = true;
            return this;
        }

        @Override
        public boolean commit() {
            Batch batch;
            synchronized (this) {
                batch = new Batch(clear, new LinkedHashMap<>(changes));
                changes.clear();
                clear = false;
            }
            return FileSharedPreferences.this.commit(batch);
        }

        /** On the host the write is done before apply returns; a failed one changes nothing. */
        @Override
        public void apply() {
            commit();
        }
    }
}
