package com.velmor.kittest;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.velmor.securityjni.impl.CImplDynamicData;
import java.util.HashSet;
import java.util.Set;
import org.junit.Test;

/**
 * An app whose Java side never hands its context to InitData: the library
 * has no package information, so no device texts and no package key. Every
 * put and get fails with one and the same exception and stores nothing.
 */
public class DynamicBeforeInitTest {
    interface Call {
        Object run() throws Exception;
    }

    @Test
    public void everyPutAndGetFailsBeforeInitData() throws Exception {
        DynamicKit kit = DynamicKit.create("before-init", TestPackages.work().resolve("data"), true);
        CImplDynamicData data = new CImplDynamicData(kit.global) {
            @Override
            public void InitGlobalData() {
                // Never calls InitData.
            }
        };
        data.SetString("k%I", kit.seal("5".getBytes(java.nio.charset.StandardCharsets.US_ASCII)));
        Call[] calls = {
            () -> data.putStringNative("k", "v"),
            () -> data.putIntNative("k", 1),
            () -> data.putFloatNative("k", 1f),
            () -> data.putBooleanNative("k", true),
            () -> data.putLongNative("k", 1L),
            () -> data.putByteArrayNative("k", new byte[] {1}),
            () -> data.getStringByte("k"),
            () -> data.getIntNative("k"),
            () -> data.getFloatNative("k"),
            () -> data.getLongNative("k"),
            () -> data.getBooleanNative("k"),
            () -> data.getByteArrayNative("k"),
        };
        // Without the package there is no package key, so the replayed
        // post-initialisation check fails every call before the store runs.
        Set<String> failures = new HashSet<>();
        for (Call call : calls) {
            try {
                Object result = call.run();
                fail("returned " + result);
            } catch (Exception e) {
                assertEquals(Exception.class, e.getClass());
                assertTrue(e.getMessage(), BindingAssertions.ERROR_TEXT.matcher(e.getMessage()).matches());
                failures.add(e.getMessage().substring(e.getMessage().indexOf(":errorCode:")));
            }
        }
        assertEquals(failures.toString(), 1, failures.size());
        assertFalse(failures.toString(), failures.iterator().next().startsWith(":errorCode:0:"));
        assertEquals(java.util.Set.of("k%I"), kit.onDisk().keySet());
    }
}
