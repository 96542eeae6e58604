package com.velmor.kittest;

import com.velmor.securityjni.impl.CImplDynamicData;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;

/**
 * A later run of the app: reads the six values stored under one key in the
 * data directory and prints them, one "type=value" line each. Arguments:
 * package path, data directory, key.
 */
public final class DynamicRestartMain {
    private DynamicRestartMain() {
    }

    public static void main(String[] args) throws Exception {
        DynamicKit kit = new DynamicKit(Paths.get(args[0]), null, Paths.get(args[1]), true);
        CImplDynamicData data = kit.data;
        String key = args[2];
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        out.print("string=" + new String(data.getStringByte(key), StandardCharsets.UTF_8) + "\n");
        out.print("int=" + data.getIntNative(key) + "\n");
        out.print("float=" + data.getFloatNative(key) + "\n");
        out.print("boolean=" + data.getBooleanNative(key) + "\n");
        out.print("long=" + data.getLongNative(key) + "\n");
        out.print("bytes=" + TestPackages.hex(data.getByteArrayNative(key), false) + "\n");
        out.flush();
    }
}
