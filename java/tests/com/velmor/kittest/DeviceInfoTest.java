package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;

import android.content.ContextWrapper;
import android.media.AudioManager;
import android.os.Environment;
import android.telephony.TelephonyManager;
import com.velmor.security.ProtocalEntry;
import com.velmor.security.ProtocolManager;
import com.velmor.security.morvane.util.DeviceInfoUtil;
import com.velmor.security.morvane.util.MediaInfoUtil;
import java.io.File;
import java.io.IOException;
import java.net.NetworkInterface;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Locale;
import org.junit.AfterClass;
import org.junit.BeforeClass;
import org.junit.Test;

/** The Java half of the device profile: MediaInfoUtil, DeviceInfoUtil, ProtocolManager. */
public class DeviceInfoTest {
    private static File propertyFile;

    @BeforeClass
    public static void writeProperties() throws IOException {
        propertyFile = File.createTempFile("vraxeg-build", ".prop");
        Files.write(propertyFile.toPath(), String.join("\n",
                "# device",
                "ro.product.board=msm8996",
                "ro.product.brand=Velmor",
                "ro.product.device=falcon",
                "ro.build.display.id=FAL-1.2.3",
                "ro.build.version.incremental=eng.4711",
                "ro.product.manufacturer=Velmor Works",
                "ro.product.model=Falcon X",
                "ro.product.name=falcon_eu",
                "ro.build.version.release=9",
                "ro.build.version.sdk=28",
                "ro.build.tags=release-keys",
                "").getBytes(StandardCharsets.UTF_8));
        // Before android.os.Build is loaded: its fields are read once.
        System.setProperty("vraxeg.systemProperties", propertyFile.getPath());
    }

    @AfterClass
    public static void removeProperties() {
        System.clearProperty("vraxeg.systemProperties");
        propertyFile.delete();
    }

    private static ServiceContext context() {
        return new ServiceContext(TestKit.global().getContext());
    }

    @Test
    public void buildFactsComeFromTheSystemProperties() {
        assertEquals("msm8996", DeviceInfoUtil.getBoard());
        assertEquals("Velmor", DeviceInfoUtil.getBrand());
        assertEquals("falcon", DeviceInfoUtil.getDevice());
        assertEquals("FAL-1.2.3", DeviceInfoUtil.getDisplay());
        assertEquals("eng.4711", DeviceInfoUtil.getFirmwareVersion());
        assertEquals("Velmor Works", DeviceInfoUtil.getManufacturer());
        assertEquals("Falcon X", DeviceInfoUtil.getModel());
        assertEquals("falcon_eu", DeviceInfoUtil.getProduct());
        assertEquals("9", DeviceInfoUtil.getRelease());
        assertEquals("28", DeviceInfoUtil.getSDKVersion());
        assertEquals("release-keys", DeviceInfoUtil.getTags());
        assertEquals(Locale.getDefault().toString(), DeviceInfoUtil.getLocale());
    }

    @Test
    public void identifiersComeFromTheTelephonyService() {
        ServiceContext withPhone = context().with("phone", new TelephonyManager("356938035643809", "460001234567890"));
        assertEquals("356938035643809", DeviceInfoUtil.getIMEI(withPhone));
        assertEquals("460001234567890", DeviceInfoUtil.getIMSI(withPhone));
        assertNull(DeviceInfoUtil.getIMEI(context()));
        assertNull(DeviceInfoUtil.getIMSI(null));
        // A context without services at all (the host's base context).
        assertNull(DeviceInfoUtil.getIMEI(TestKit.global().getContext()));
        // A service of the wrong kind is no service.
        assertNull(DeviceInfoUtil.getIMEI(context().with("phone", "not a telephony manager")));
    }

    @Test
    public void macAddressIsThatOfWlanOrEth() throws Exception {
        String expected = null;
        for (String name : new String[] {"wlan0", "eth0"}) {
            NetworkInterface network = NetworkInterface.getByName(name);
            byte[] bytes = network == null ? null : network.getHardwareAddress();
            if (bytes != null && bytes.length > 0 && expected == null) {
                StringBuilder text = new StringBuilder();
                for (byte b : bytes) {
                    text.append(text.length() > 0 ? ":" : "").append(String.format(Locale.ROOT, "%02x", b & 0xFF));
                }
                expected = text.toString();
            }
        }
        assertEquals(expected, DeviceInfoUtil.getMACAddress(context()));
    }

    @Test
    public void volumesComeFromTheAudioService() {
        AudioManager audio = new AudioManager();
        audio.setStreamVolume(AudioManager.STREAM_ALARM, 3, 0);
        audio.setStreamVolume(AudioManager.STREAM_VOICE_CALL, 2, 0);
        audio.setStreamVolume(AudioManager.STREAM_MUSIC, 9, 0);
        audio.setStreamVolume(AudioManager.STREAM_RING, 1, 0);
        audio.setStreamVolume(AudioManager.STREAM_SYSTEM, 0, 0);
        audio.setStreamMaxVolume(AudioManager.STREAM_MUSIC, 300);  // beyond a byte
        ServiceContext withAudio = context().with("audio", audio);
        assertEquals(3, MediaInfoUtil.getCurrentAlarmVolume(withAudio));
        assertEquals(2, MediaInfoUtil.getCurrentCallVolume(withAudio));
        assertEquals(9, MediaInfoUtil.getCurrentMusicVolume(withAudio));
        assertEquals(1, MediaInfoUtil.getCurrentRingVolume(withAudio));
        assertEquals(0, MediaInfoUtil.getCurrentSystemVolume(withAudio));
        assertEquals(7, MediaInfoUtil.getMaxAlarmVolume(withAudio));
        assertEquals(5, MediaInfoUtil.getMaxCallVolume(withAudio));
        assertEquals(300, MediaInfoUtil.getMaxMusicVolume(withAudio));
        assertEquals(7, MediaInfoUtil.getMaxRingVolume(withAudio));
        assertEquals(7, MediaInfoUtil.getMaxSystemVolume(withAudio));
        assertEquals("alarm=3/7;call=2/5;music=9/300;ring=1/7;system=0/7",
                MediaInfoUtil.getDisplayInfo(withAudio));

        assertEquals(-1, MediaInfoUtil.getCurrentAlarmVolume(context()));
        assertEquals(-1, MediaInfoUtil.getMaxSystemVolume(null));
        assertNull(MediaInfoUtil.getDisplayInfo(context()));
    }

    @Test
    public void memorySizesAreMebibytesOfTheDataDirectory() {
        File data = Environment.getDataDirectory();
        int total = MediaInfoUtil.getTotalInternalMemorySize();
        int available = MediaInfoUtil.getAvailableInternalMemorySize();
        assertEquals(data.getTotalSpace() >> 20, total);
        assertTrue(available >= 0 && available <= total);
        long usableNow = data.getUsableSpace() >> 20;
        assertTrue(Math.abs(usableNow - available) < 64);  // other writers may run meanwhile

        System.setProperty(Environment.DATA_DIRECTORY_PROPERTY, "/nonexistent/data");
        try {
            assertEquals(-1, MediaInfoUtil.getTotalInternalMemorySize());
            assertEquals(-1, MediaInfoUtil.getAvailableInternalMemorySize());
        } finally {
            System.clearProperty(Environment.DATA_DIRECTORY_PROPERTY);
        }
    }

    @Test
    public void protocolManagerStoresTheCurrentOrTheBuiltInEntry() {
        ProtocolManager.reset();
        assertNull(ProtocolManager.recoverConfigFromCache());
        ProtocalEntry org = ProtocolManager.recoverConfigFromOrg();
        assertEquals(ProtocolManager.DEFAULT_EP, org.ep);
        assertEquals(0x00010001, org.ep);  // AES-128 under CAST5: a valid suite
        assertEquals("1.1.0", org.v);

        ContextWrapper context = TestKit.global().getContext();
        assertEquals(-1, ProtocolManager.storeDataToFile(null));
        assertNull(ProtocolManager.recoverConfigFromCache());
        assertEquals(0, ProtocolManager.storeDataToFile(context));  // nothing set: the built-in one
        ProtocalEntry stored = ProtocolManager.recoverConfigFromCache();
        assertNotNull(stored);
        assertEquals(ProtocolManager.DEFAULT_EP, stored.ep);
        assertEquals(ProtocolManager.DEFAULT_VERSION, stored.v);

        ProtocalEntry mine = new ProtocalEntry(0x00200800, "2.0");
        ProtocolManager.setCurrent(mine);
        mine.ep = 0;  // the manager holds its own copy
        assertEquals(0, ProtocolManager.storeDataToFile(context));
        stored = ProtocolManager.recoverConfigFromCache();
        assertEquals(0x00200800, stored.ep);
        assertEquals("2.0", stored.v);
        stored.v = "changed";
        assertEquals("2.0", ProtocolManager.recoverConfigFromCache().v);
        ProtocolManager.reset();
    }
}
