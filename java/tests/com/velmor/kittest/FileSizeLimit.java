package com.velmor.kittest;

/**
 * The largest file this process may write (file_size_limit_shim.cc): what
 * a full disk is to a writer, for any user, root included. It binds every
 * thread of the JVM, so a test keeps it no longer than its writes need.
 */
final class FileSizeLimit implements AutoCloseable {
    private final long previous;

    private FileSizeLimit(long previous) {
        this.previous = previous;
    }

    /** Limits files to bytes until close, which restores the limit before. */
    static FileSizeLimit of(long bytes) {
        System.load(TestKit.required("vraxeg.test.shim"));
        long previous = swap(bytes);
        if (previous == -2) {
            throw new IllegalStateException("the file size limit cannot be set");
        }
        return new FileSizeLimit(previous);
    }

    @Override
    public void close() {
        if (swap(previous) == -2) {
            throw new IllegalStateException("the file size limit cannot be restored");
        }
    }

    /** Sets the soft limit (negative: none); the one before, -1 for none, -2 on failure. */
    private static native long swap(long bytes);
}
