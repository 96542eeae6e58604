package com.velmor.demo;

import android.content.ContextWrapper;
import com.velmor.host.PackageFileContext;
import com.velmor.security.ProtocalEntry;
import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplDynamicData;
import com.velmor.securityjni.impl.CImplSecretUtil;
import com.velmor.securityjni.impl.CImplSecurityBody;
import com.velmor.securityjni.impl.CImplSecurityCheck;
import com.velmor.securityjni.impl.CImplStaticData;
import com.velmor.securityjni.impl.CImplUtilKQ;
import com.velmor.securityjni.test.pubkey.SecurityTestCode;
import com.velmor.securityjni.tools.DataContext;
import com.velmor.securityjni.tools.RetObject;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The demo app: an app installed from one signed package (on the host
 * stand-ins) that calls every configuration, signing and encryption method
 * of the kit, obtains security bodies, keeps dynamic values and asks its
 * native component for a SafeExtend envelope. It prints each result and
 * writes them all, with their inputs, as JSON for the backend
 * (scripts/demo_backend.py), which checks them with vraxeg-tool.
 *
 * Usage: DemoApp package.apk results.json [component.so]; the library comes
 * from the system property com.velmor.securityjni.library.
 */
public final class DemoApp {
    static final String PACKAGE_NAME = "com.velmor.demo";
    static final String IMEI = "356938035643809";
    static final String IMSI = "310260000000000";
    static final String BODY_KEY_TEXT = "demo-session-7f3a";
    static final String ENVELOPE_A = "demo-component";
    static final String ENVELOPE_B = "build-1.1.1";

    /** Arguments recorded for the backend that the app did not pass. */
    private static final Set<String> BACKEND_ONLY = Set.of("stored", "storageKey", "plain", "imei", "imsi", "type");

    private final List<String> items = new ArrayList<>();
    private int skipped;

    private DemoApp() {
    }

    interface Call {
        Object run() throws Exception;
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: DemoApp package.apk results.json [component.so]");
            System.exit(2);
        }
        DemoApp app = new DemoApp();
        app.runAll(args[0], args.length > 2 ? args[2] : null);
        Files.write(Paths.get(args[1]), ("[\n" + String.join(",\n", app.items) + "\n]\n")
                .getBytes(StandardCharsets.UTF_8));
        System.out.printf("app: %d results recorded for the backend, %d skipped%n", app.items.size(),
                app.skipped);
    }

    private void runAll(String apk, String componentPath) throws IOException {
        GlobalInit.loadLibrary();
        // The platform's part: the app's base context over its package file,
        // the application context wrapping it.
        PackageFileContext base = new PackageFileContext(apk, PACKAGE_NAME);
        ContextWrapper application = new ContextWrapper(base);
        base.setApplicationContext(application);
        GlobalInit global = new GlobalInit(application);
        global.setDeviceIds(IMEI, IMSI);

        CImplStaticData staticData = new CImplStaticData(global);
        CImplSecretUtil secretUtil = new CImplSecretUtil(global);
        CImplSecurityCheck securityCheck = new CImplSecurityCheck(global);
        CImplUtilKQ utilKQ = new CImplUtilKQ(global);
        SecurityTestCode testCode = new SecurityTestCode(global);

        section("configuration (CImplStaticData, SecurityTestCode)");
        long start = System.nanoTime();
        call("config", "getTtidByte", args(), null, staticData::getTtidByte);
        System.out.printf("  (first native call, with the initialisation: %.1f ms)%n",
                (System.nanoTime() - start) / 1e6);
        for (int index = 0; index < 2; index++) {
            DataContext key = key(index);
            call("config", "getAppKeyByte", args(), key, () -> staticData.getAppKeyByte(key));
        }
        call("config", "getMMPidByte", args(), null, staticData::getMMPidByte);
        call("config", "getExtraDataByte", args("name", "channel"), null,
                () -> staticData.getExtraDataByte("channel"));
        call("config", "getPublicKeyParse", args(), null, () -> retObject(testCode.getPublicKeyParse()));
        call("config", "getPublicKeyStatic", args(), null, () -> retObject(testCode.getPublicKeyStatic()));

        section("signing (CImplSecretUtil, CImplSecurityCheck)");
        byte[][] signInputs = {
            utf8("timestamp=1766400000&user=demo&sku=A-17"),
            {0, 1, 2, (byte) 0x80, (byte) 0xff},
            new byte[0],
        };
        for (int index = 0; index < 2; index++) {
            for (byte[] data : signInputs) {
                DataContext key = key(index);
                call("sign", "getZubSignByte", args("data", data), key,
                        () -> secretUtil.getZubSignByte(data, key));
            }
        }
        DataContext byText = new DataContext(-1, 0, 0, utf8("23015764"));
        call("sign", "getZubSignByte", args("data", signInputs[0]), byText,
                () -> secretUtil.getZubSignByte(signInputs[0], byText));
        Object[][] external = {
            {0, utf8("item=42&price=9.99")},
            {1, utf8("SSO=sso-token&DEV=pixel&IMEI=" + IMEI + "&IMSI=" + IMSI + "&TIME=1766400000")},
            {2, utf8("order=1001&amount=250")},
        };
        for (Object[] row : external) {
            DataContext context = new DataContext(0, (Integer) row[0], 0, null);
            byte[] data = (byte[]) row[1];
            call("sign", "getExternalSignByte", args("data", data), context,
                    () -> secretUtil.getExternalSignByte(data, context));
        }
        for (int index = 0; index < 2; index++) {
            DataContext key = key(index);
            byte[] data = utf8("api=shop.demo.order&v=1.0&t=1766400000");
            call("sign", "getZubToken", args("data", data, "keyText", "sid=abc&"), key,
                    () -> secretUtil.getZubToken(data, "sid=abc&", key));
        }
        byte[] parameters = utf8("ECODE=E7^API=shop.demo.order^V=1.0^IMEI=" + IMEI + "^IMSI=" + IMSI
                + "^TIME=1766400000");
        byte[] requestData = utf8("{\"order\":1001}");
        DataContext key0 = key(0);
        call("sign", "getSignNative", args("parameters", parameters, "data", requestData),
                key0, () -> secretUtil.getSignNative(parameters, requestData, key0));
        for (String input : new String[] {"1766400000", "42"}) {
            call("sign", "getCheckSignatureNative", args("text", input), key0,
                    () -> securityCheck.getCheckSignatureNative(input, key0));
        }

        section("encryption with a secret (CImplUtilKQ)");
        byte[][] plains = {utf8("card=4111-1111&exp=12/29"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
        for (int index = 0; index < 2; index++) {
            DataContext key = key(index);
            for (byte[] plain : plains) {
                byte[] sealed = (byte[]) call("encrypt", "PutN", args("data", plain), key,
                        () -> utilKQ.PutN(plain, key));
                if (sealed != null) {
                    call("encrypt", "GetN", args("data", sealed, "plain", plain), key,
                            () -> utilKQ.GetN(sealed, key));
                }
            }
        }

        section("security body (CImplSecurityBody)");
        CImplSecurityBody body = new CImplSecurityBody(global);
        byte[] payload = utf8("{\"session\":\"s-1001\",\"screen\":\"checkout\"}");
        for (int suite : new int[] {0x00200001, 0x00010800}) {
            ProtocalEntry entry = new ProtocalEntry(suite, "1.1.0");
            call("body", "getSecBodyDataNative", args("payload", payload, "keyText",
                    BODY_KEY_TEXT, "suite", suite, "version", "1.1.0",
                    "imei", IMEI, "imsi", IMSI), key0,
                    () -> body.getSecBodyDataNative(payload, BODY_KEY_TEXT, entry, key0, application));
        }

        section("dynamic data (CImplDynamicData)");
        Map<String, String> kept = new HashMap<>();
        CImplDynamicData dynamic = new CImplDynamicData(global) {
            @Override
            public void SetString(String storageKey, String value) {
                kept.put(storageKey, value);
                super.SetString(storageKey, value);
            }
        };
        dynamicPair("String", "greeting%LString", "hello, kit", kept,
                () -> dynamic.putStringNative("greeting", "hello, kit"), () -> dynamic.getStringByte("greeting"));
        dynamicPair("int", "volume%I", "42", kept,
                () -> dynamic.putIntNative("volume", 42), () -> dynamic.getIntNative("volume"));
        dynamicPair("long", "launches%J", "9000000000", kept,
                () -> dynamic.putLongNative("launches", 9000000000L), () -> dynamic.getLongNative("launches"));
        dynamicPair("float", "ratio%F", "0.25", kept,
                () -> dynamic.putFloatNative("ratio", 0.25f), () -> dynamic.getFloatNative("ratio"));
        dynamicPair("boolean", "consent%Z", "true", kept,
                () -> dynamic.putBooleanNative("consent", true), () -> dynamic.getBooleanNative("consent"));
        byte[] blob = {0x0a, (byte) 0xff, 0x10};
        dynamicPair("byte[]", "blob%[B", blob, kept,
                () -> dynamic.putByteArrayNative("blob", blob), () -> dynamic.getByteArrayNative("blob"));

        section("SafeExtend envelope (GlobalName slot 23, from a native component)");
        byte[] report = utf8("checkout-screen");
        Map<String, Object> envelopeArgs = args("data", report, "a", ENVELOPE_A, "b",
                ENVELOPE_B);
        if (componentPath == null) {
            skip("envelope", "SafeExtendEnvelope", envelopeArgs, "no native component was given");
        } else if (!SafeExtendComponent.load(componentPath)) {
            skip("envelope", "SafeExtendEnvelope", envelopeArgs, "the native component does not load");
        } else {
            String library = System.getProperty(GlobalInit.LIBRARY_PATH_PROPERTY);
            call("envelope", "SafeExtendEnvelope", envelopeArgs, null,
                    () -> SafeExtendComponent.envelope(library, report, ENVELOPE_A, ENVELOPE_B));
        }
    }

    /** One put and the get of the same key; the stored text goes to the backend too. */
    private void dynamicPair(String type, String storageKey, Object expected, Map<String, String> kept,
            Call put, Call get) {
        String name = storageKey.substring(0, storageKey.indexOf('%'));
        Map<String, Object> putArgs = args("key", name, "type", type, "value", expected);
        Object code = call("dynamic", "put " + type, putArgs, null, put);
        if (code == null) {
            return;
        }
        putArgs.put("storageKey", storageKey);
        String stored = kept.get(storageKey);
        putArgs.put("stored", stored);
        putArgs.put("imei", IMEI);
        putArgs.put("imsi", IMSI);
        call("dynamic", "get " + type, putArgs, null, get);
    }

    // ---- Calls and their records.

    /** Runs the call, prints and records its result; the value, or null when it raised. */
    private Object call(String group, String method, Map<String, Object> args, DataContext context, Call call) {
        Object value;
        try {
            value = call.run();
        } catch (Exception e) {
            String message = String.valueOf(e.getMessage());
            record(group, method, args, context, "{\"kind\": \"exception\", \"message\": " + text(message) + "}");
            System.out.printf("  %-24s %s -> exception %s%n", method, shown(args, context), message);
            return null;
        } catch (UnsatisfiedLinkError e) {
            skip(group, method, args, "no native method: " + e.getMessage());
            return null;
        }
        record(group, method, args, context, resultJson(value));
        System.out.printf("  %-24s %s -> %s%n", method, shown(args, context), shown(value));
        return value;
    }

    private void skip(String group, String method, Map<String, Object> args, String reason) {
        ++skipped;
        record(group, method, args, null, "{\"kind\": \"skipped\", \"reason\": " + text(reason) + "}");
        System.out.printf("  %-24s skipped: %s%n", method, reason);
    }

    private void record(String group, String method, Map<String, Object> args, DataContext context,
            String result) {
        StringBuilder sb = new StringBuilder();
        sb.append("  {\"group\": ").append(text(group)).append(", \"method\": ").append(text(method));
        sb.append(", \"args\": {");
        String separator = "";
        for (Map.Entry<String, Object> e : args.entrySet()) {
            sb.append(separator).append(text(e.getKey())).append(": ").append(json(e.getValue()));
            separator = ", ";
        }
        sb.append("}");
        if (context != null) {
            sb.append(", \"context\": {\"index\": ").append(context.index).append(", \"category\": ")
                    .append(context.category).append(", \"type\": ").append(context.type);
            if (context.extData instanceof byte[]) {
                sb.append(", \"extData\": ").append(bytes((byte[]) context.extData));
            }
            sb.append("}");
        }
        sb.append(", \"result\": ").append(result).append("}");
        items.add(sb.toString());
    }

    private static String resultJson(Object value) {
        if (value == null) {
            return "{\"kind\": \"null\"}";
        }
        if (value instanceof byte[]) {
            return "{\"kind\": \"value\", \"value\": " + bytes((byte[]) value) + "}";
        }
        if (value instanceof String) {
            return "{\"kind\": \"value\", \"value\": " + text((String) value) + "}";
        }
        if (value instanceof RetObjectView) {
            RetObjectView r = (RetObjectView) value;
            return "{\"kind\": \"retobject\", \"errorCode\": " + r.ret.errorCode + ", \"rightData\": "
                    + (r.ret.rightData == null ? "null" : bytes(r.ret.rightData)) + ", \"functionName\": "
                    + (r.ret.functionName == null ? "null" : text(r.ret.getFunctionName())) + "}";
        }
        // Numbers and booleans of the dynamic store.
        return "{\"kind\": \"value\", \"value\": " + text(String.valueOf(value)) + "}";
    }

    /** A RetObject that prints its content. */
    static final class RetObjectView {
        final RetObject ret;

        RetObjectView(RetObject ret) {
            this.ret = ret;
        }

        @Override
        public String toString() {
            if (ret.errorCode != 0) {
                return "RetObject failure " + ret.getFunctionName() + " code " + ret.errorCode;
            }
            return ret.rightData == null ? "RetObject (no data)" : ascii(ret.rightData);
        }
    }

    private static Object retObject(RetObject ret) {
        return ret == null ? null : new RetObjectView(ret);
    }

    // ---- Text forms: JSON values (texts, or {"hex": ...} for bytes) and the printed ones.

    private static Map<String, Object> args(Object... pairs) {
        Map<String, Object> map = new LinkedHashMap<>();
        for (int i = 0; i + 1 < pairs.length; i += 2) {
            map.put((String) pairs[i], pairs[i + 1]);
        }
        return map;
    }

    /** A JSON value: texts as strings, bytes as {"hex": ...}, numbers as they are. */
    private static String json(Object value) {
        if (value == null) {
            return "null";
        }
        if (value instanceof byte[]) {
            return bytes((byte[]) value);
        }
        if (value instanceof Number) {
            return value.toString();
        }
        return text(value.toString());
    }

    private static DataContext key(int index) {
        return new DataContext(index, 0, 0, null);
    }

    static byte[] utf8(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    static String ascii(byte[] b) {
        return new String(b, StandardCharsets.ISO_8859_1);
    }

    /** bytes as {"hex": "...", "text": "..."}, the text only when it is printable ASCII. */
    static String bytes(byte[] b) {
        String json = "{\"hex\": \"" + hex(b) + "\"";
        if (printable(b)) {
            json += ", \"text\": " + text(ascii(b));
        }
        return json + "}";
    }

    static String hex(byte[] b) {
        StringBuilder hex = new StringBuilder();
        for (byte x : b) {
            hex.append(String.format("%02x", x & 0xff));
        }
        return hex.toString();
    }

    static String text(String s) {
        StringBuilder sb = new StringBuilder("\"");
        for (char c : s.toCharArray()) {
            if (c == '"' || c == '\\') {
                sb.append('\\').append(c);
            } else if (c < 0x20 || c > 0x7e) {
                sb.append(String.format("\\u%04x", (int) c));
            } else {
                sb.append(c);
            }
        }
        return sb.append('"').toString();
    }

    private static boolean printable(byte[] b) {
        for (byte x : b) {
            if (x < 0x20 || x > 0x7e) {
                return false;
            }
        }
        return true;
    }

    private static String shown(Object value) {
        if (value == null) {
            return "null";
        }
        if (value instanceof byte[]) {
            byte[] b = (byte[]) value;
            return printable(b) ? clip("\"" + ascii(b) + "\"") : "hex " + clip(hex(b));
        }
        if (value instanceof String) {
            return clip("\"" + value + "\"");
        }
        return clip(String.valueOf(value));
    }

    /** The arguments the app passed, as a call's printed form. */
    private static String shown(Map<String, Object> args, DataContext context) {
        StringBuilder sb = new StringBuilder("(");
        String separator = "";
        for (Map.Entry<String, Object> e : args.entrySet()) {
            if (BACKEND_ONLY.contains(e.getKey())) {
                continue;
            }
            Object v = e.getValue();
            sb.append(separator).append(e.getKey()).append('=')
                    .append(v instanceof Integer && e.getKey().equals("suite")
                            ? String.format("0x%08x", v) : shown(v));
            separator = ", ";
        }
        if (context != null) {
            sb.append(separator).append("key ").append(context.index);
            if (context.category != 0) {
                sb.append(", category ").append(context.category);
            }
            if (context.extData instanceof byte[]) {
                sb.append(", app key ").append(ascii((byte[]) context.extData));
            }
        }
        return sb.append(')').toString();
    }

    private static String clip(String s) {
        return s.length() > 72 ? s.substring(0, 69) + "..." : s;
    }

    private static void section(String title) {
        System.out.println("== " + title);
    }
}
