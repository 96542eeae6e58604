package com.velmor.host;

import android.content.SharedPreferences;
import java.io.IOException;
import java.io.Reader;
import java.io.UncheckedIOException;
import java.io.Writer;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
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
 * costs the values already stored.
 *
 * <p>One object per file and process ({@link #forFile}), so every user in
 * the process sees the same values. Readers never block; commits are
 * serialised, and a commit whose changes a later write already carried to
 * disk returns without writing again. Several processes writing one file at
 * the same time are not supported (nor are they on a device).
 */
public final class FileSharedPreferences implements SharedPreferences {
    private static final ConcurrentHashMap<Path, FileSharedPreferences> OPEN = new ConcurrentHashMap<>();

    /** The values after some number of changes; never modified once made. */
    private static final class State {
        final Map<String, String> values;
        final long generation;

        State(Map<String, String> values, long generation) {
            this.values = values;
            this.generation = generation;
        }
    }

    private final Path file;
    private volatile State state;
    private final Object writeLock = new Object();
    private long writtenGeneration; // guarded by writeLock

    private FileSharedPreferences(Path file, Map<String, String> values) {
        this.file = file;
        this.state = new State(Collections.unmodifiableMap(values), 0);
    }

    /**
     * The preferences of file, read from it on first use in the process (an
     * absent file is an empty set). A file that cannot be read throws, and
     * nothing is written over it.
     */
    public static FileSharedPreferences forFile(Path file) {
        Path key = file.toAbsolutePath().normalize();
        return OPEN.computeIfAbsent(key, path -> {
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

    public Path file() {
        return file;
    }

    @Override
    public String getString(String key, String defValue) {
        String value = state.values.get(key);
        return value != null ? value : defValue;
    }

    @Override
    public boolean contains(String key) {
        return state.values.containsKey(key);
    }

    @Override
    public Map<String, ?> getAll() {
        return new HashMap<>(state.values);
    }

    @Override
    public SharedPreferences.Editor edit() {
        return new Editor();
    }

    /** Makes changes visible together; the generation that holds them. */
    private synchronized long change(boolean clear, Map<String, String> changes) {
        State old = state;
        Map<String, String> values = clear ? new HashMap<>() : new HashMap<>(old.values);
        for (Map.Entry<String, String> e : changes.entrySet()) {
            if (e.getValue() == null) {
                values.remove(e.getKey());
            } else {
                values.put(e.getKey(), e.getValue());
            }
        }
        state = new State(Collections.unmodifiableMap(values), old.generation + 1);
        return old.generation + 1;
    }

    /** Carries generation (or a later one) to disk; false when the write failed. */
    private boolean writeThrough(long generation) {
        synchronized (writeLock) {
            if (writtenGeneration >= generation) {
                return true;
            }
            State current = state;
            try {
                write(current.values);
            } catch (IOException e) {
                return false;
            }
            writtenGeneration = current.generation;
            return true;
        }
    }

    private void write(Map<String, String> values) throws IOException {
        Properties properties = new Properties();
        properties.putAll(values);
        Path dir = file.getParent();
        Files.createDirectories(dir);
        Path temporary = Files.createTempFile(dir, file.getFileName() + ".", ".tmp");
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
            long generation;
            synchronized (this) {
                generation = change(clear, changes);
                changes.clear();
                clear = false;
            }
            return writeThrough(generation);
        }

        /** On the host the write is done before apply returns. */
        @Override
        public void apply() {
            commit();
        }
    }
}
