package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import android.content.pm.PackageManager;
import android.content.pm.Signature;
import com.velmor.host.ApkSigningBlock;
import com.velmor.host.PackageFileContext;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * The host stand-ins read a package's signatures as the platform does,
 * checked against what apksigner verified in each package of the manifest;
 * damaged signing blocks are refused, never thrown on. No library here.
 */
public class ApkSigningBlockTest {
    private static ApkPackages manifest;

    @BeforeClass
    public static void setUp() throws Exception {
        manifest = ApkPackages.load();
    }

    private static String sha256(byte[] bytes) {
        return TestPackages.hex(TestPackages.digest("SHA-256", bytes), false);
    }

    private static List<String> platformSignatures(Path apk) throws Exception {
        PackageFileContext context = new PackageFileContext(apk.toString(), TestPackages.PACKAGE_NAME);
        Signature[] signatures = context.getPackageManager()
                .getPackageInfo(TestPackages.PACKAGE_NAME, PackageManager.GET_SIGNATURES).signatures;
        List<String> digests = new ArrayList<>();
        for (Signature s : signatures) {
            digests.add(sha256(s.toByteArray()));
        }
        return digests;
    }

    @Test
    public void signaturesAreTheVerifiedSignersOrTheOriginalOfALineage() throws Exception {
        String original = manifest.certificateDigest("original");
        String rotated = manifest.certificateDigest("rotated");
        for (ApkPackages.Case apk : manifest.packages.values()) {
            ApkSigningBlock block = ApkSigningBlock.read(apk.path);
            assertEquals(apk.name, apk.schemes.contains(2), !block.v2.isEmpty());
            assertEquals(apk.name, apk.schemes.contains(3), !block.v3.isEmpty());
            assertTrue(apk.name, block.v31.isEmpty());
            assertEquals(apk.name, block.v2.isEmpty() && block.v3.isEmpty()
                    ? ApkSigningBlock.Status.NONE : ApkSigningBlock.Status.SIGNED, block.status);
            if (block.status == ApkSigningBlock.Status.SIGNED) {
                // The signer the newest platform verifies is the one apksigner names.
                ApkSigningBlock.Signer signer = block.verifiedSigner(Integer.MAX_VALUE);
                assertEquals(apk.name, apk.signers, List.of(sha256(signer.certificates.get(0))));
            }
            List<String> expected = apk.name.startsWith("rotated") ? List.of(original) : apk.signers;
            assertEquals(apk.name, expected, platformSignatures(apk.path));
        }
        // The rotated app: v2 on the original key for the levels before
        // rotation, v3 on the rotated one with the lineage original -> rotated.
        for (String name : new String[] {"rotated", "rotated-no-v1"}) {
            ApkSigningBlock block = ApkSigningBlock.read(manifest.packages.get(name).path);
            ApkSigningBlock.Signer v3 = block.verifiedSigner(Integer.MAX_VALUE);
            assertEquals(name, 3, v3.scheme);
            List<String> lineage = new ArrayList<>();
            for (byte[] c : v3.lineage) {
                lineage.add(sha256(c));
            }
            assertEquals(name, List.of(original, rotated), lineage);
            ApkSigningBlock.Signer before = block.verifiedSigner(v3.minSdk - 1);
            assertEquals(name, 2, before.scheme);
            assertEquals(name, original, sha256(before.certificates.get(0)));
        }
    }

    /** Where the signing block of a package stands. */
    private static final class Layout {
        final int eocd;
        final int directory;
        final int block;

        Layout(byte[] apk) {
            ByteBuffer b = ByteBuffer.wrap(apk).order(ByteOrder.LITTLE_ENDIAN);
            int at = apk.length - 22;
            while (b.getInt(at) != 0x06054b50) {
                at--;
            }
            eocd = at;
            directory = b.getInt(at + 16);
            block = directory - (int) b.getLong(directory - 24) - 8;
        }
    }

    private interface Damage {
        void apply(ByteBuffer apk, Layout at);
    }

    private static final class Row {
        final String what;
        final Damage damage;
        final ApkSigningBlock.Status status;

        Row(String what, Damage damage, ApkSigningBlock.Status status) {
            this.what = what;
            this.damage = damage;
            this.status = status;
        }
    }

    @Test
    public void damagedBlocksAreRefused() throws Exception {
        byte[] good = Files.readAllBytes(manifest.packages.get("v2-only").path);
        ApkSigningBlock.Status damaged = ApkSigningBlock.Status.DAMAGED;
        // The first pair starts after the leading size field; the v2 value
        // after its length and id: signers sequence, first signer, signed data.
        Row[] rows = {
            new Row("magic", (b, l) -> b.put(l.directory - 1, (byte) '3'), ApkSigningBlock.Status.NONE),
            new Row("unknown scheme id only", (b, l) -> b.putInt(l.block + 16, 0x12345678),
                    ApkSigningBlock.Status.NONE),
            new Row("leading size", (b, l) -> b.putLong(l.block, b.getLong(l.block) + 8), damaged),
            new Row("trailing size past the file", (b, l) -> b.putLong(l.directory - 24, 1L << 40), damaged),
            new Row("trailing size below the minimum", (b, l) -> b.putLong(l.directory - 24, 16), damaged),
            new Row("trailing size over the directory offset", (b, l) -> b.putLong(l.directory - 24, l.directory),
                    damaged),
            new Row("pair length past the block", (b, l) -> b.putLong(l.block + 8, 1L << 20), damaged),
            new Row("pair length below the id", (b, l) -> b.putLong(l.block + 8, 3), damaged),
            new Row("signers length", (b, l) -> b.putInt(l.block + 20, 0x7ffffff0), damaged),
            new Row("signer length", (b, l) -> b.putInt(l.block + 24, b.getInt(l.block + 24) + 1), damaged),
            new Row("signed data length", (b, l) -> b.putInt(l.block + 28, -1), damaged),
            new Row("directory offset past the file", (b, l) -> b.putInt(l.eocd + 16, 0x7fff0000), damaged),
            new Row("no end record", (b, l) -> b.putInt(l.eocd, 0), damaged),
        };
        Path file = TestPackages.work().resolve("damaged.apk");
        for (Row row : rows) {
            byte[] apk = good.clone();
            row.damage.apply(ByteBuffer.wrap(apk).order(ByteOrder.LITTLE_ENDIAN), new Layout(good));
            assertEquals(row.what, row.status, ApkSigningBlock.parse(apk).status);
            Files.write(file, apk);
            assertEquals(row.what, row.status, ApkSigningBlock.read(file).status);
            // A damaged block gives no signature; without a block the v2-only
            // package has no v1 block to fall back on either.
            assertEquals(row.what, List.of(), platformSignatures(file));
        }
        // Cut anywhere: never an exception, never a signer from a part.
        Layout layout = new Layout(good);
        for (int n = 0; n < good.length; n++) {
            byte[] cut = java.util.Arrays.copyOf(good, n);
            ApkSigningBlock.Status status = ApkSigningBlock.parse(cut).status;
            assertTrue("cut at " + n, status != ApkSigningBlock.Status.SIGNED);
        }
        // Flipped bytes inside the block: any verdict but an exception.
        Random random = new Random(11);
        for (int i = 0; i < 5000; i++) {
            byte[] apk = good.clone();
            for (int k = 0; k <= i % 4; k++) {
                int at = layout.block + random.nextInt(layout.directory - layout.block);
                apk[at] = (byte) (random.nextInt(3) == 0 ? 0xff : apk[at] ^ (1 << random.nextInt(8)));
            }
            ApkSigningBlock.parse(apk);
        }
    }
}
