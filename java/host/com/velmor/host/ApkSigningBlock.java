package com.velmor.host;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Host only: the package's signing block (the block before the zip central
 * directory, magic "APK Sig Block 42") as far as the platform reads it to
 * fill PackageInfo.signatures: the v2, v3 and v3.1 signers' certificates,
 * the v3 SDK ranges and the proof-of-rotation lineage. Nothing is verified
 * (the platform did that at install).
 *
 * <p>Every length is checked against what is left before it is used; a
 * package that does not parse reads as {@link Status#DAMAGED}, never as an
 * exception.
 */
public final class ApkSigningBlock {
    public static final int V2_ID = 0x7109871a;
    public static final int V3_ID = 0xf05368c0;
    public static final int V31_ID = 0x1b93ad61;
    public static final int PROOF_OF_ROTATION_ID = 0x3ba06f8c;
    /** Real blocks are a few kilobytes; a larger one is hostile. */
    public static final long MAX_BLOCK = 16L << 20;

    private static final byte[] MAGIC = "APK Sig Block 42".getBytes(StandardCharsets.US_ASCII);
    private static final int EOCD_SIZE = 22;
    private static final int EOCD_SIGNATURE = 0x06054b50;

    /** What the package holds. */
    public enum Status {
        /** No signing block, or one without a v2, v3 or v3.1 scheme: the v1 block rules. */
        NONE,
        /** At least one of the three schemes, each with signers that have certificates. */
        SIGNED,
        /** Not a zip, or a signing block that does not parse. */
        DAMAGED,
    }

    /**
     * One signer: its scheme (2, 3 or 31), certificates (DER, never
     * empty), SDK range (v3 and v3.1) and rotation lineage (v3 and v3.1,
     * oldest first, often empty).
     */
    public static final class Signer {
        public final int scheme;
        public final List<byte[]> certificates;
        public final int minSdk;
        public final int maxSdk;
        public final List<byte[]> lineage;

        Signer(int scheme, List<byte[]> certificates, int minSdk, int maxSdk, List<byte[]> lineage) {
            this.scheme = scheme;
            this.certificates = Collections.unmodifiableList(certificates);
            this.minSdk = minSdk;
            this.maxSdk = maxSdk;
            this.lineage = Collections.unmodifiableList(lineage);
        }

        boolean covers(int sdk) {
            return Integer.compareUnsigned(minSdk, sdk) <= 0 && Integer.compareUnsigned(sdk, maxSdk) <= 0;
        }
    }

    public final Status status;
    /** Empty when the scheme is absent. */
    public final List<Signer> v2;
    public final List<Signer> v3;
    public final List<Signer> v31;

    private ApkSigningBlock(Status status, List<Signer> v2, List<Signer> v3, List<Signer> v31) {
        this.status = status;
        this.v2 = Collections.unmodifiableList(v2);
        this.v3 = Collections.unmodifiableList(v3);
        this.v31 = Collections.unmodifiableList(v31);
    }

    private static ApkSigningBlock of(Status status) {
        return new ApkSigningBlock(status, List.of(), List.of(), List.of());
    }

    /** Thrown inside the parser only; read() turns it into DAMAGED. */
    private static final class Malformed extends Exception {
        private static final long serialVersionUID = 1L;

        Malformed(String what) {
            super(what, null, false, false);
        }
    }

    /** Reads the package at path; an unreadable file is DAMAGED. */
    public static ApkSigningBlock read(Path path) {
        try (FileChannel file = FileChannel.open(path, StandardOpenOption.READ)) {
            return read(file);
        } catch (IOException | Malformed e) {
            return of(Status.DAMAGED);
        }
    }

    /** Reads a package held in memory. */
    public static ApkSigningBlock parse(byte[] packageBytes) {
        try {
            return read(new Bytes(packageBytes));
        } catch (IOException | Malformed e) {
            return of(Status.DAMAGED);
        }
    }

    /** Random access to the package: a file or bytes. */
    private interface Source {
        long size() throws IOException;

        /** Exactly n bytes at offset, little-endian. */
        ByteBuffer read(long offset, int n) throws IOException, Malformed;
    }

    private static final class Bytes implements Source {
        private final byte[] bytes;

        Bytes(byte[] bytes) {
            this.bytes = bytes;
        }

        @Override
        public long size() {
            return bytes.length;
        }

        @Override
        public ByteBuffer read(long offset, int n) throws Malformed {
            if (offset < 0 || n < 0 || offset > bytes.length - (long) n) {
                throw new Malformed("read past the end");
            }
            return ByteBuffer.wrap(bytes, (int) offset, n).slice().order(ByteOrder.LITTLE_ENDIAN);
        }
    }

    private static ApkSigningBlock read(FileChannel file) throws IOException, Malformed {
        return read(new Source() {
            @Override
            public long size() throws IOException {
                return file.size();
            }

            @Override
            public ByteBuffer read(long offset, int n) throws IOException, Malformed {
                if (offset < 0 || n < 0 || offset > file.size() - n) {
                    throw new Malformed("read past the end");
                }
                ByteBuffer out = ByteBuffer.allocate(n);
                while (out.hasRemaining()) {
                    if (file.read(out, offset + out.position()) < 0) {
                        throw new Malformed("short read");
                    }
                }
                out.flip();
                return out.order(ByteOrder.LITTLE_ENDIAN);
            }
        });
    }

    private static ApkSigningBlock read(Source source) throws IOException, Malformed {
        long size = source.size();
        if (size < EOCD_SIZE) {
            throw new Malformed("no end record");
        }
        // The end record is the last one whose comment runs to the end of the file.
        int window = (int) Math.min(size, EOCD_SIZE + 0xffffL);
        ByteBuffer tail = source.read(size - window, window);
        int eocd = -1;
        for (int at = window - EOCD_SIZE; at >= 0; at--) {
            if (tail.getInt(at) == EOCD_SIGNATURE && at + EOCD_SIZE + (tail.getShort(at + 20) & 0xffff) == window) {
                eocd = at;
                break;
            }
        }
        if (eocd < 0) {
            throw new Malformed("no end record");
        }
        long eocdOffset = size - window + eocd;
        long directorySize = tail.getInt(eocd + 12) & 0xffffffffL;
        long directoryOffset = tail.getInt(eocd + 16) & 0xffffffffL;
        if (directoryOffset + directorySize > eocdOffset) {
            throw new Malformed("central directory out of bounds");
        }
        if (directoryOffset < 24 + 8) {
            return of(Status.NONE);
        }
        ByteBuffer footer = source.read(directoryOffset - 24, 24);
        for (int i = 0; i < MAGIC.length; i++) {
            if (footer.get(8 + i) != MAGIC[i]) {
                return of(Status.NONE);
            }
        }
        long blockSize = footer.getLong(0);
        // blockSize counts everything after the leading size field.
        if (blockSize < 24 || blockSize > MAX_BLOCK || blockSize + 8 > directoryOffset) {
            throw new Malformed("block size");
        }
        ByteBuffer block = source.read(directoryOffset - blockSize - 8, (int) (blockSize + 8));
        if (block.getLong(0) != blockSize) {
            throw new Malformed("the two size fields differ");
        }
        ByteBuffer pairs = slice(block, 8, (int) blockSize - 24);
        List<Signer> v2 = new ArrayList<>();
        List<Signer> v3 = new ArrayList<>();
        List<Signer> v31 = new ArrayList<>();
        while (pairs.hasRemaining()) {
            long length = longAt(pairs);
            if (length < 4 || length > pairs.remaining()) {
                throw new Malformed("pair length");
            }
            ByteBuffer pair = take(pairs, (int) length);
            int id = pair.getInt();
            if (id == V2_ID && v2.isEmpty()) {
                v2 = signers(pair, 2);
            } else if (id == V3_ID && v3.isEmpty()) {
                v3 = signers(pair, 3);
            } else if (id == V31_ID && v31.isEmpty()) {
                v31 = signers(pair, 31);
            }
        }
        if (v2.isEmpty() && v3.isEmpty() && v31.isEmpty()) {
            return of(Status.NONE);
        }
        return new ApkSigningBlock(Status.SIGNED, v2, v3, v31);
    }

    /**
     * The signer the platform verifies at SDK level sdk: the v3.1 signer
     * whose range holds sdk, else such a v3 signer, else the first v2
     * signer; null when none.
     */
    public Signer verifiedSigner(int sdk) {
        for (List<Signer> scheme : List.of(v31, v3)) {
            for (Signer s : scheme) {
                if (s.covers(sdk)) {
                    return s;
                }
            }
        }
        return v2.isEmpty() ? null : v2.get(0);
    }

    /**
     * The certificates PackageInfo.signatures holds at SDK level sdk (DER):
     * with a rotation lineage only its oldest certificate, the key the app
     * was first signed with; from v3 the signer's first certificate; from v2
     * every signer's first certificate. Empty when no signer applies.
     */
    public List<byte[]> platformSignatures(int sdk) {
        Signer signer = verifiedSigner(sdk);
        if (signer == null) {
            return List.of();
        }
        if (!signer.lineage.isEmpty()) {
            return List.of(signer.lineage.get(0));
        }
        if (signer.scheme == 2) {
            List<byte[]> firsts = new ArrayList<>();
            for (Signer s : v2) {
                firsts.add(s.certificates.get(0));
            }
            return firsts;
        }
        return List.of(signer.certificates.get(0));
    }

    // Scheme value: a length-prefixed sequence of length-prefixed signers.
    private static List<Signer> signers(ByteBuffer value, int scheme) throws Malformed {
        ByteBuffer sequence = prefixed(value);
        List<Signer> found = new ArrayList<>();
        while (sequence.hasRemaining()) {
            found.add(signer(prefixed(sequence), scheme));
        }
        if (found.isEmpty()) {
            throw new Malformed("no signer");
        }
        return found;
    }

    private static Signer signer(ByteBuffer signer, int scheme) throws Malformed {
        boolean v3 = scheme != 2;
        ByteBuffer signedData = prefixed(signer);
        int minSdk = 0;
        int maxSdk = 0;
        if (v3) {
            minSdk = intAt(signer);
            maxSdk = intAt(signer);
        }
        prefixed(signer); // signatures
        prefixed(signer); // public key
        prefixed(signedData); // digests
        ByteBuffer certificateSequence = prefixed(signedData);
        List<byte[]> certificates = new ArrayList<>();
        while (certificateSequence.hasRemaining()) {
            certificates.add(bytes(prefixed(certificateSequence)));
        }
        if (certificates.isEmpty()) {
            throw new Malformed("signer without certificates");
        }
        List<byte[]> lineage = new ArrayList<>();
        if (v3) {
            intAt(signedData); // signed minSdk
            intAt(signedData); // signed maxSdk
        }
        ByteBuffer attributes = prefixed(signedData);
        while (attributes.hasRemaining()) {
            ByteBuffer attribute = prefixed(attributes);
            if (intAt(attribute) == PROOF_OF_ROTATION_ID && v3 && lineage.isEmpty()) {
                lineage = lineage(attribute);
            }
        }
        return new Signer(scheme, certificates, minSdk, maxSdk, lineage);
    }

    // Proof of rotation: a version, then length-prefixed nodes to the end,
    // each holding its signed data (certificate, algorithm), flags, the
    // algorithm for the next node and its signature.
    private static List<byte[]> lineage(ByteBuffer value) throws Malformed {
        intAt(value); // version
        List<byte[]> certificates = new ArrayList<>();
        while (value.hasRemaining()) {
            ByteBuffer node = prefixed(value);
            ByteBuffer signedData = prefixed(node);
            certificates.add(bytes(prefixed(signedData)));
            intAt(signedData);
            intAt(node); // flags
            intAt(node); // algorithm
            prefixed(node); // signature
        }
        return certificates;
    }

    private static int intAt(ByteBuffer in) throws Malformed {
        if (in.remaining() < 4) {
            throw new Malformed("truncated");
        }
        return in.getInt();
    }

    private static long longAt(ByteBuffer in) throws Malformed {
        if (in.remaining() < 8) {
            throw new Malformed("truncated");
        }
        return in.getLong();
    }

    private static ByteBuffer prefixed(ByteBuffer in) throws Malformed {
        long length = intAt(in) & 0xffffffffL;
        if (length > in.remaining()) {
            throw new Malformed("length past the end");
        }
        return take(in, (int) length);
    }

    /** The next n bytes of in as a buffer of their own; in moves past them. */
    private static ByteBuffer take(ByteBuffer in, int n) {
        ByteBuffer out = slice(in, in.position(), n);
        in.position(in.position() + n);
        return out;
    }

    private static ByteBuffer slice(ByteBuffer in, int offset, int n) {
        ByteBuffer dup = in.duplicate();
        dup.limit(offset + n);
        dup.position(offset);
        return dup.slice().order(ByteOrder.LITTLE_ENDIAN);
    }

    private static byte[] bytes(ByteBuffer in) {
        byte[] out = new byte[in.remaining()];
        in.duplicate().get(out);
        return out;
    }
}
