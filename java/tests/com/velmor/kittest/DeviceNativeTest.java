package com.velmor.kittest;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import android.content.Context;
import android.telephony.TelephonyManager;
import com.velmor.security.ProtocalEntry;
import com.velmor.security.morvane.util.DeviceInfoUtil;
import com.velmor.security.morvane.util.MediaInfoUtil;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Locale;
import org.junit.AfterClass;
import org.junit.Before;
import org.junit.BeforeClass;
import org.junit.Test;

/** The native device routines and the security body against the kit's real Java classes. */
public class DeviceNativeTest {
    private static final String[][] PROPERTIES = {
        {"ro.product.board", "msm8996"},
        {"ro.product.brand", "Velmor"},
        {"ro.product.device", "falcon"},
        {"ro.build.display.id", "FAL-1.2.3"},
        {"ro.build.version.incremental", "eng.4711"},
        {"ro.product.manufacturer", "Velmor Works"},
        {"ro.product.model", "Falcon X"},
        {"ro.product.name", "falcon_eu"},
        {"ro.build.version.release", "9"},
        {"ro.build.version.sdk", "28"},
        {"ro.build.tags", "release-keys"},
    };
    private static File propertyFile;

    @BeforeClass
    public static void setUpClass() throws IOException {
        DeviceShim.load();
        propertyFile = File.createTempFile("vraxeg-build", ".prop");
        StringBuilder text = new StringBuilder("# host device\n");
        for (String[] p : PROPERTIES) {
            text.append(p[0]).append('=').append(p[1]).append('\n');
        }
        Files.write(propertyFile.toPath(), text.toString().getBytes(StandardCharsets.UTF_8));
        System.setProperty("vraxeg.systemProperties", propertyFile.getPath());
        DeviceShim.setSystemProperties(propertyFile.getPath());
    }

    @AfterClass
    public static void tearDownClass() {
        DeviceShim.setSystemProperties(null);
        DeviceShim.resetMethodRecords();
        propertyFile.delete();
    }

    @Before
    public void freshRecords() {
        DeviceShim.resetMethodRecords();
    }

    /** ep only: no "v" field. */
    public static class SuiteOnly {
        public int ep = 0x00010001;
    }

    /** v only: no "ep" field. */
    public static class VersionOnly {
        public String v = "9.9.9";
    }

    /** "v" of another type is no "v" field. */
    public static class WrongTypes {
        public long ep = 5;
        public int v = 3;
    }

    @Test
    public void readProtocolEntryTakesTheSuiteAndThreeVersionCharacters() {
        Object[][] cases = {
            {new ProtocalEntry(0x00010001, "1.1.0"), "0 65537 1.1"},
            {new ProtocalEntry(5, "12"), "0 5 012"},
            {new ProtocalEntry(5, "4.3.2"), "0 5 4.3"},
            {new ProtocalEntry(1, "5"), "0 1 005"},
            {new ProtocalEntry(1, ""), "0 1 000"},
            // Three bytes of the modified UTF-8 text: é is two of them.
            {new ProtocalEntry(-7, "\u00e9t\u00e9"), "0 -7 \u00e9t"},
            {new ProtocalEntry(7, null), "-1 7 abc"},
        };
        for (boolean cached : new boolean[] {false, true}) {
            for (Object[] c : cases) {
                ProtocalEntry entry = (ProtocalEntry) c[0];
                assertEquals("cached " + cached + " v " + entry.v, c[1],
                        DeviceShim.readProtocolEntry(entry, cached, "abc"));
            }
        }
        assertEquals("0 65537 abc", DeviceShim.readProtocolEntry(new SuiteOnly(), false, "abc"));
        assertEquals("0 -1 9.9", DeviceShim.readProtocolEntry(new VersionOnly(), false, "abc"));
        assertEquals("0 -1 abc", DeviceShim.readProtocolEntry(new WrongTypes(), false, "abc"));
        assertEquals("0 -1 abc", DeviceShim.readProtocolEntry("not an entry", false, "abc"));
        assertEquals("-1 -1 abc", DeviceShim.readProtocolEntry(null, false, "abc"));
    }

    private static Context audioContext() {
        return BodyTokens.audioContext(TestKit.global().getContext(), 300);
    }

    private static int intAt(byte[] b, int i) {
        return ((b[i] & 0xFF) << 24) | ((b[i + 1] & 0xFF) << 16) | ((b[i + 2] & 0xFF) << 8) | (b[i + 3] & 0xFF);
    }

    // alarm, alarm max, call, call max, music, music max (300 & 0xFF), ring, ring max, system, system max.
    private static final int[] VOLUMES = {3, 7, 2, 5, 9, 44, 1, 7, 6, 7};

    @Test
    public void mediaRecordFromTheResolvedUtilityClass() {
        byte[] unresolved = DeviceShim.mediaRecord(audioContext());
        byte[] missing = new byte[20];
        java.util.Arrays.fill(missing, 0, 18, (byte) 0xFF);
        assertArrayEquals(missing, unresolved);

        assertEquals(0, DeviceShim.resolveMediaInfo());
        assertEquals(-2, DeviceShim.resolveMediaInfo());
        byte[] record = DeviceShim.mediaRecord(audioContext());
        assertEquals(20, record.length);
        int available = MediaInfoUtil.getAvailableInternalMemorySize();
        assertTrue(Math.abs(intAt(record, 0) - available) < 64);
        assertEquals(MediaInfoUtil.getTotalInternalMemorySize(), intAt(record, 4));
        for (int i = 0; i < 10; i++) {
            assertEquals("volume " + i, VOLUMES[i], record[8 + i] & 0xFF);
        }
        assertEquals(0, record[18]);
        assertEquals(0, record[19]);

        // Without an audio service each volume reads -1: 0xFF.
        byte[] silent = DeviceShim.mediaRecord(new ServiceContext(TestKit.global().getContext()));
        for (int i = 8; i < 18; i++) {
            assertEquals(0xFF, silent[i] & 0xFF);
        }
    }

    private static void field(ByteArrayOutputStream out, String text) {
        byte[] bytes = (text == null ? "" : text).getBytes(StandardCharsets.UTF_8);
        out.write(bytes, 0, bytes.length);
        out.write(0);
    }

    private static byte[] section(ByteArrayOutputStream fields) {
        byte[] body = fields.toByteArray();
        int length = body.length + 2;
        byte[] out = new byte[length];
        out[0] = (byte) (length >> 8);
        out[1] = (byte) length;
        System.arraycopy(body, 0, out, 2, body.length);
        return out;
    }

    @Test
    public void deviceInfoSectionHoldsTheFifteenTexts() {
        ServiceContext context = new ServiceContext(TestKit.global().getContext())
                .with("phone", new TelephonyManager("356938035643809", null));
        byte[] empty = DeviceShim.deviceInfoSection(context);
        assertArrayEquals(new byte[] {0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, empty);

        assertEquals(0, DeviceShim.resolveDeviceInfo());
        assertEquals(-2, DeviceShim.resolveDeviceInfo());
        ByteArrayOutputStream fields = new ByteArrayOutputStream();
        field(fields, "msm8996");
        field(fields, "Velmor");
        field(fields, "falcon");
        field(fields, "FAL-1.2.3");
        field(fields, "eng.4711");
        field(fields, "356938035643809");
        field(fields, null);  // no subscriber identifier
        field(fields, Locale.getDefault().toString());
        field(fields, DeviceInfoUtil.getMACAddress(context));
        field(fields, "Velmor Works");
        field(fields, "Falcon X");
        field(fields, "falcon_eu");
        field(fields, "9");
        field(fields, "28");
        field(fields, "release-keys");
        assertArrayEquals(section(fields), DeviceShim.deviceInfoSection(context));
    }

    @Test
    public void propertySectionReadsTheHostPropertyFile() {
        ByteArrayOutputStream fields = new ByteArrayOutputStream();
        for (int i = 0; i < 5; i++) {
            field(fields, PROPERTIES[i][1]);
        }
        for (int i = 0; i < 4; i++) {
            field(fields, null);  // identifiers not recorded in this process
        }
        for (int i = 5; i < PROPERTIES.length; i++) {
            field(fields, PROPERTIES[i][1]);
        }
        assertArrayEquals(section(fields), DeviceShim.propertySection());
    }

    @Test
    public void tokensOpenToTheMediaFiguresPayloadAndProperties() {
        assertEquals(0, DeviceShim.resolveMediaInfo());
        byte[] payload = new byte[1024];
        for (int i = 0; i < payload.length; i++) {
            payload[i] = (byte) (i * 7);
        }
        StringBuilder hex = new StringBuilder();
        for (byte b : payload) {
            hex.append(String.format(Locale.ROOT, "%02x", b & 0xFF));
        }
        StringBuilder volumes = new StringBuilder();
        for (int v : VOLUMES) {
            volumes.append(v).append(',');
        }
        for (int low = 0; low < 12; low++) {
            for (int high = 0; high < 6; high++) {
                int suite = (1 << low) | ((1 << high) << 16);
                String[] lines = DeviceShim.sealAndOpen(audioContext(), payload, suite).split("\n", -1);
                String where = "suite " + Integer.toHexString(suite);
                assertFalse(where + ": " + lines[0], lines[0].startsWith("error"));
                assertEquals(where, "1.1", lines[0]);
                assertTrue(where, Math.abs(Integer.parseInt(lines[1])
                        - MediaInfoUtil.getAvailableInternalMemorySize()) < 64);
                assertEquals(where, Integer.toString(MediaInfoUtil.getTotalInternalMemorySize()), lines[2]);
                assertEquals(where, volumes.toString(), lines[3]);
                assertEquals(where, hex.toString(), lines[4]);
                String[] want = {PROPERTIES[0][1], PROPERTIES[1][1], PROPERTIES[2][1], PROPERTIES[3][1],
                    PROPERTIES[4][1], "", "", "", "", PROPERTIES[5][1], PROPERTIES[6][1], PROPERTIES[7][1],
                    PROPERTIES[8][1], PROPERTIES[9][1], PROPERTIES[10][1]};
                for (int i = 0; i < want.length; i++) {
                    assertEquals(where + " property " + i, want[i], lines[5 + i]);
                }
            }
        }
    }
}
