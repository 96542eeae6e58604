package com.velmor.kittest;

import static org.junit.Assert.assertEquals;

import android.content.Context;
import android.media.AudioManager;
import com.velmor.security.morvane.util.MediaInfoUtil;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * What the security-body tests put into a token and what they expect the
 * backend's opener to find in it: the device facts (a host property file,
 * identifiers, volumes of an audio service, memory of a file system whose
 * free space does not move) and the key material.
 */
final class BodyTokens {
    static final String IMEI = "356938035643809";
    static final String IMSI = "460011234567890";
    static final String[][] PROPERTIES = {
        {"ro.product.board", "msm8998"},
        {"ro.product.brand", "Velmor"},
        {"ro.product.device", "kestrel"},
        {"ro.build.display.id", "KES-2.0.1 \u00e9dition"},
        {"ro.build.version.incremental", "user.0815"},
        {"ro.product.manufacturer", "Velmor Works"},
        {"ro.product.model", "Kestrel 2"},
        {"ro.product.name", "kestrel_eu"},
        {"ro.build.version.release", "10"},
        {"ro.build.version.sdk", "29"},
        {"ro.build.tags", "release-keys"},
    };
    // alarm, alarm max, call, call max, music, music max (260 & 0xFF), ring, ring max, system, system max.
    static final int[] VOLUMES = {3, 7, 2, 5, 9, 4, 1, 7, 6, 7};

    private BodyTokens() {
    }

    /** Points the library's properties and the memory figures at fixed sources. */
    static void setUpDevice() throws IOException {
        BodyShim.load();
        File file = File.createTempFile("vraxeg-body", ".prop");
        file.deleteOnExit();
        StringBuilder text = new StringBuilder("# host device for the security body\n");
        for (String[] p : PROPERTIES) {
            text.append(p[0]).append('=').append(p[1]).append('\n');
        }
        Files.write(file.toPath(), text.toString().getBytes(StandardCharsets.UTF_8));
        DeviceShim.setSystemProperties(file.getPath());
        // devtmpfs: nothing is ever stored there, so its free space holds still.
        System.setProperty("vraxeg.dataDirectory", "/dev");
    }

    static Context audioContext(Context base) {
        return audioContext(base, 260);
    }

    /** base with an audio service whose volumes are fixed, music's maximum as given. */
    static Context audioContext(Context base, int musicMaxVolume) {
        AudioManager audio = new AudioManager();
        audio.setStreamVolume(AudioManager.STREAM_ALARM, 3, 0);
        audio.setStreamVolume(AudioManager.STREAM_VOICE_CALL, 2, 0);
        audio.setStreamVolume(AudioManager.STREAM_MUSIC, 9, 0);
        audio.setStreamVolume(AudioManager.STREAM_RING, 1, 0);
        audio.setStreamVolume(AudioManager.STREAM_SYSTEM, 6, 0);
        audio.setStreamMaxVolume(AudioManager.STREAM_MUSIC, musicMaxVolume);
        return new ServiceContext(base).with("audio", audio);
    }

    /** What the library records as the hardware address: the first 31 bytes of the address file. */
    static byte[] macText() {
        for (String name : new String[] {"wlan0", "eth0"}) {
            try (InputStream in = Files.newInputStream(Paths.get("/sys/class/net/" + name + "/address"))) {
                return in.readNBytes(31);
            } catch (IOException e) {
                // try the next interface
            }
        }
        return new byte[0];
    }

    static String hex(byte[] bytes) {
        return TestPackages.hex(bytes, false);
    }

    static String hex(String text) {
        return hex(TestPackages.utf8(text));
    }

    /** The fifteen property fields the token must carry, as hex. */
    static String[] expectedProperties() {
        String[] out = new String[15];
        for (int i = 0; i < 5; i++) {
            out[i] = hex(PROPERTIES[i][1]);
        }
        out[5] = hex(IMEI);
        out[6] = hex(IMSI);
        out[7] = "";
        out[8] = hex(macText());
        for (int i = 5; i < PROPERTIES.length; i++) {
            out[4 + i] = hex(PROPERTIES[i][1]);
        }
        return out;
    }

    static String[] open(byte[] token, String keyText, byte[] publicKey, byte[] secret, int suite) {
        return BodyShim.open(token, IMEI, IMSI, keyText, publicKey, secret, suite);
    }

    static byte[] layerKeys(String keyText, byte[] publicKey, byte[] secret, int suite) {
        return BodyShim.layerKeys(IMEI, IMSI, keyText, publicKey, secret, suite);
    }

    static boolean secondLayerKeyIsWeak(String keyText, byte[] publicKey, byte[] secret, int suite) {
        return BodyShim.secondLayerKeyIsWeak(IMEI, IMSI, keyText, publicKey, secret, suite);
    }

    /**
     * token as getSecBodyDataNative seals it with this key material: the
     * version prefix alone where libgcrypt refuses the second layer's key as
     * weak (the seal fails and the library sends what it has), otherwise a
     * token that opens to the fields that went in.
     */
    static void assertSealedTo(String where, byte[] token, String keyText, byte[] publicKey, byte[] secret,
            int suite, String prefix, byte[] payload) {
        if (secondLayerKeyIsWeak(keyText, publicKey, secret, suite)) {
            assertEquals(where + ": a weak second-layer key", prefix, new String(token, StandardCharsets.UTF_8));
            return;
        }
        assertOpensTo(where, open(token, keyText, publicKey, secret, suite), prefix, payload);
    }

    /** The opened fields are exactly the ones that went in. */
    static void assertOpensTo(String where, String[] fields, String prefix, byte[] payload) {
        assertEquals(where + ": " + fields[0], "ok", fields[0]);
        assertEquals(where, prefix, fields[1]);
        assertEquals(where, Integer.toString(MediaInfoUtil.getAvailableInternalMemorySize()), fields[2]);
        assertEquals(where, Integer.toString(MediaInfoUtil.getTotalInternalMemorySize()), fields[3]);
        StringBuilder volumes = new StringBuilder();
        for (int v : VOLUMES) {
            volumes.append(volumes.length() == 0 ? "" : ",").append(v);
        }
        assertEquals(where, volumes.toString(), fields[4]);
        String[] usage = fields[5].split(",");
        assertEquals(where, 18, usage.length);
        // The maximum resident set of a running JVM is never zero.
        assertEquals(where, false, usage[4].equals("0"));
        String[] zeros = new String[14];
        Arrays.fill(zeros, "0");
        assertEquals(where, String.join(",", zeros), fields[6]);
        assertEquals(where, "0000", fields[7]);
        assertEquals(where, hex(payload), fields[8]);
        String[] properties = expectedProperties();
        for (int i = 0; i < properties.length; i++) {
            assertEquals(where + " property " + i, properties[i], fields[BodyShim.PROPERTIES + i]);
        }
        assertEquals(where, BodyShim.PROPERTIES + 15, fields.length);
    }
}
