package com.velmor.kittest;

import static com.velmor.kittest.InitSignedPackageTest.assertRaises;
import static com.velmor.kittest.InitSignedPackageTest.errorText;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import com.velmor.securityjni.impl.CImplDynamicData;
import com.velmor.securityjni.impl.CImplStaticData;
import org.junit.Test;

/**
 * An app that passed its context through InitData but knows no device
 * texts (GetImeiPR / GetImsiPR answer null): the package and its check are
 * fine, yet every put and get fails, and nothing is stored. One test: the
 * state of the first initialisation is the point.
 */
public class DynamicUnknownDeviceTest {
    @Test
    public void everyPutAndGetFailsWithoutTheDeviceTexts() throws Exception {
        DynamicKit kit = DynamicKit.create("unknown-device", TestPackages.work().resolve("data"), false);
        CImplDynamicData data = kit.data;
        // The configuration is served: the initialisation itself went well.
        assertArrayEquals(TestPackages.utf8(TestPackages.TTID), new CImplStaticData(kit.global).getTtidByte());

        String put = errorText("_XX_AAA_E_DDsc45df_", -210, 0);
        assertRaises(put, () -> data.putStringNative("k", "v"));
        assertRaises(put, () -> data.putIntNative("k", 1));
        assertRaises(put, () -> data.putFloatNative("k", 1f));
        assertRaises(put, () -> data.putBooleanNative("k", true));
        assertRaises(put, () -> data.putLongNative("k", 1L));
        assertRaises(put, () -> data.putByteArrayNative("k", new byte[] {1}));

        data.SetString("k%I", kit.seal("5".getBytes(java.nio.charset.StandardCharsets.US_ASCII)));
        String get = errorText("_XX_AAA_F_DDsc45df_", -210, 1);
        assertRaises(get, () -> data.getStringByte("k"));
        assertRaises(get, () -> data.getIntNative("k"));
        assertRaises(get, () -> data.getFloatNative("k"));
        assertRaises(get, () -> data.getLongNative("k"));
        assertRaises(get, () -> data.getBooleanNative("k"));
        assertRaises(get, () -> data.getByteArrayNative("k"));
        // Only the text set above by hand is there.
        assertEquals(java.util.Set.of("k%I"), kit.onDisk().keySet());
    }
}
