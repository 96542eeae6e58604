package com.velmor.kittest;

import static com.velmor.kittest.TestPackages.hex;
import static com.velmor.kittest.TestPackages.utf8;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.velmor.securityjni.GlobalInit;
import com.velmor.securityjni.impl.CImplSecretUtil;
import com.velmor.securityjni.impl.CImplSecurityCheck;
import com.velmor.securityjni.impl.CImplUtilKQ;
import com.velmor.securityjni.tools.DataContext;
import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.OutputStreamWriter;
import java.io.UncheckedIOException;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * What a backend computes equals what the app gets: every signing and
 * encryption method is called in this JVM over a table of inputs and
 * DataContexts, and all the calls go as one batch to `vraxeg-tool serve`
 * reading the configuration the package was packed from. Each reply must
 * give the app's result (value, null, or the exception's text), and the
 * tool's own comparison (the request's expect) must say match.
 */
public class ToolAgreementTest {
    private static TestPackages.Signer signer;
    private static Path config;
    private static CImplSecretUtil secretUtil;
    private static CImplSecurityCheck securityCheck;
    private static CImplUtilKQ utilKQ;

    @BeforeClass
    public static void setUp() throws Exception {
        signer = TestPackages.signer("agreement");
        Path apk = TestPackages.signedPackage("agreement", TestPackages.entries(TestPackages.image(signer)), signer);
        // TestPackages.image packs this file: the tool reads the same one.
        config = TestPackages.work().resolve("config-agreement.json");
        assertTrue(Files.isRegularFile(config));
        GlobalInit.loadLibrary();
        GlobalInit global = TestPackages.global(apk);
        secretUtil = new CImplSecretUtil(global);
        securityCheck = new CImplSecurityCheck(global);
        utilKQ = new CImplUtilKQ(global);
    }

    // ---- The tables.

    static final class Input {
        final String name;
        final byte[] bytes;

        Input(String name, byte[] bytes) {
            this.name = name;
            this.bytes = bytes;
        }
    }

    static byte[] allBytes() {
        byte[] b = new byte[256];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) i;
        }
        return b;
    }

    static byte[] longBytes() {
        byte[] b = new byte[5000];
        for (int i = 0; i < b.length; i++) {
            b[i] = (byte) (i * 7 + 3);
        }
        return b;
    }

    static final Input[] INPUTS = {
        new Input("empty", new byte[0]),
        new Input("one byte '='", utf8("=")),
        new Input("bytes 0..255", allBytes()),
        new Input("5000 bytes", longBytes()),
        new Input("'=' and '&'", utf8("a=b=c&d=e&")),
        new Input("only separators", utf8("&=&==&")),
        new Input("SSO parameters", utf8("SSO=s&DEV=d&IMEI=i&IMSI=m&TIME=t")),
        new Input("sign parameters", utf8("ECODE=E7^API=a^V=1^IMEI=i=x^IMSI=s^TIME=t")),
        new Input("non-ASCII", utf8("caf\u00e9=\u4e2d&\u00fc\ud83d\ude00")),
    };

    /** Texts for the String arguments: the inputs as text, and a few of their own. */
    static final String[] TEXTS;

    static {
        List<String> texts = new ArrayList<>();
        for (Input input : INPUTS) {
            texts.add(new String(input.bytes, StandardCharsets.ISO_8859_1));
        }
        texts.addAll(Arrays.asList("12345", "0", "-42", "99999999999999999999999", "7\u00000", "\ud83d\ude00=&",
                "5".repeat(5000), null));
        TEXTS = texts.toArray(new String[0]);
    }

    static final String[] KEY_TEXTS = {"k=v&", "", "\u00e9=\u4e2d&", "a\u0000b", null};

    static final byte[][] SIGN_PARAMETERS = {
        utf8("ECODE=E7^API=a^V=1^IMEI=i=x^IMSI=s^TIME=t"),
        utf8("API=a^V=1^IMEI=i^IMSI=s"),
        utf8("API=&^V=1^IMEI=\u00e9^IMSI=s^TIME=t^ECODE="),
        utf8("API=a^V=^IMEI=i^IMSI=s"),
        utf8("API=a^IMEI=i^IMSI=s^TIME=t"),
        utf8("ECODE=1^API=a^V=1^IMEI=i^IMSI=s^TIME=t^EXTRA=z"),
        new byte[0],
        null,
    };

    /** Ciphertext the tool's GetN is also given: none of it is the app's PutN output. */
    static final byte[][] SEALED_OTHERS = {
        utf8("not base64 !"),
        utf8(java.util.Base64.getEncoder().encodeToString(new byte[15])),
        utf8(java.util.Base64.getEncoder().encodeToString(new byte[16])),
        utf8(java.util.Base64.getEncoder().encodeToString(longBytes())),
        utf8("===="),
        new byte[0],
        null,
    };

    static final class Context {
        final String name;
        final int index;
        final int category;
        final int type;
        final byte[] extData;

        Context(String name, int index, int category, int type, byte[] extData) {
            this.name = name;
            this.index = index;
            this.category = category;
            this.type = type;
            this.extData = extData;
        }

        DataContext make() {
            return new DataContext(index, category, type, extData == null ? null : extData.clone());
        }
    }

    static byte[] withZero(String head, String tail) {
        byte[] h = utf8(head);
        byte[] t = utf8(tail);
        byte[] b = Arrays.copyOf(h, h.length + 1 + t.length);
        System.arraycopy(t, 0, b, h.length + 1, t.length);
        return b;
    }

    static final Context[] CONTEXTS;

    static {
        DataContext defaults = new DataContext();
        List<Context> contexts = new ArrayList<>(Arrays.asList(
                new Context("default", defaults.index, defaults.category, defaults.type, (byte[]) defaults.extData),
                new Context("index 0", 0, 0, 0, null),
                new Context("index 1", 1, 0, 0, null),
                new Context("index 2 (no such key)", 2, 0, 0, null),
                new Context("index -2", -2, 0, 0, null),
                new Context("index 256", 256, 0, 0, null),
                new Context("extData key 1", 0, 0, 0, utf8(TestPackages.APP_KEYS[1])),
                new Context("extData key 1, zero, tail", 0, 0, 0, withZero(TestPackages.APP_KEYS[1], "tail")),
                new Context("extData unknown", 1, 0, 0, utf8("no-such-key")),
                new Context("extData empty", 0, 0, 0, new byte[0])));
        // Every (category, type) getExternalSignByte knows (category 0 is
        // above), under both keys, and pairs just beside them.
        for (int index = 0; index < 2; index++) {
            for (int category = 1; category < 3; category++) {
                contexts.add(new Context("index " + index + " category " + category, index, category, 0, null));
            }
        }
        contexts.add(new Context("category 2 extData key 1", 0, 2, 0, utf8(TestPackages.APP_KEYS[1])));
        contexts.add(new Context("category 3", 0, 3, 0, null));
        contexts.add(new Context("category -1", 0, -1, 0, null));
        contexts.add(new Context("type 1", 0, 0, 1, null));
        contexts.add(new Context("category 1 type 1", 0, 1, 1, null));
        CONTEXTS = contexts.toArray(new Context[0]);
    }

    // ---- Calls: the app's outcome and the request the tool answers.

    interface Native {
        Object run() throws Exception;
    }

    /** What a call gave the app: kind value (bytes), null, or exception (message). */
    static final class Outcome {
        final String kind;
        final byte[] value;
        final String message;

        Outcome(String kind, byte[] value, String message) {
            this.kind = kind;
            this.value = value;
            this.message = message;
        }

        static Outcome of(Native call) {
            try {
                Object result = call.run();
                if (result == null) {
                    return new Outcome("null", null, null);
                }
                byte[] bytes = result instanceof byte[] ? (byte[]) result : jniBytes((String) result);
                return new Outcome("value", bytes, null);
            } catch (Exception e) {
                // The kit raises java.lang.Exception only; anything else must not match.
                String message = e.getClass() == Exception.class ? e.getMessage() : e.toString();
                return new Outcome("exception", null, message);
            }
        }

        String json() {
            switch (kind) {
                case "value":
                    return "{\"kind\":\"value\",\"hex\":\"" + hex(value, false) + "\"}";
                case "exception":
                    return "{\"kind\":\"exception\",\"message\":" + jsonString(message) + "}";
                default:
                    return "{\"kind\":\"null\"}";
            }
        }

        @Override
        public String toString() {
            switch (kind) {
                case "value":
                    return "value " + shown(value);
                case "exception":
                    return "exception " + message;
                default:
                    return "null";
            }
        }
    }

    static final class Call {
        final String where;
        final String request;  // without id and expect
        final Outcome app;

        Call(String where, String request, Outcome app) {
            this.where = where;
            this.request = request;
            this.app = app;
        }
    }

    private final List<Call> calls = new ArrayList<>();

    /** Records one call: method and its arguments (name, bytes or null) as the tool takes them. */
    private Outcome call(String method, Context context, Native body, Object... arguments) {
        StringBuilder request = new StringBuilder("{\"method\":\"" + method + "\"");
        StringBuilder where = new StringBuilder(method + "(");
        for (int i = 0; i < arguments.length; i += 3) {
            String member = (String) arguments[i];
            String shownName = (String) arguments[i + 1];
            byte[] bytes = (byte[]) arguments[i + 2];
            request.append(",\"").append(member).append("\":").append(jsonBytes(bytes));
            where.append(shownName).append(", ");
        }
        request.append(",\"index\":").append(context.index).append(",\"category\":").append(context.category)
                .append(",\"type\":").append(context.type).append(",\"extData\":").append(jsonBytes(context.extData)).append('}');
        where.append(context.name).append(")");
        Outcome app = Outcome.of(body);
        calls.add(new Call(where.toString(), request.toString(), app));
        return app;
    }

    private void callEveryMethod() {
        List<byte[]> sealedUnderDefault = new ArrayList<>();
        for (Context c : CONTEXTS) {
            for (Input in : INPUTS) {
                call("getZubSignByte", c, () -> secretUtil.getZubSignByte(in.bytes.clone(), c.make()),
                        "data", in.name, in.bytes);
                call("getExternalSignByte", c, () -> secretUtil.getExternalSignByte(in.bytes.clone(), c.make()),
                        "data", in.name, in.bytes);
                for (String keyText : KEY_TEXTS) {
                    call("getZubToken", c, () -> secretUtil.getZubToken(in.bytes.clone(), keyText, c.make()),
                            "data", in.name, in.bytes, "keyText", shown(keyText), jniBytes(keyText));
                }
                call("getSignNative", c,
                        () -> secretUtil.getSignNative(SIGN_PARAMETERS[0].clone(), in.bytes.clone(), c.make()),
                        "parameters", shown(SIGN_PARAMETERS[0]), SIGN_PARAMETERS[0], "data", in.name, in.bytes);
                // The input itself as the parameter text.
                call("getSignNative", c, () -> secretUtil.getSignNative(in.bytes.clone(), utf8("d=1&"), c.make()),
                        "parameters", in.name, in.bytes, "data", "d=1&", utf8("d=1&"));
                Outcome sealed = call("PutN", c, () -> utilKQ.PutN(in.bytes.clone(), c.make()),
                        "data", in.name, in.bytes);
                if (c.name.equals("default") && sealed.value != null) {
                    sealedUnderDefault.add(sealed.value);
                }
                if (sealed.value != null) {
                    call("GetN", c, () -> utilKQ.GetN(sealed.value.clone(), c.make()),
                            "data", "PutN of " + in.name, sealed.value);
                }
            }
            call("getZubSignByte", c, () -> secretUtil.getZubSignByte(null, c.make()), "data", "null", null);
            call("getExternalSignByte", c, () -> secretUtil.getExternalSignByte(null, c.make()), "data", "null", null);
            call("getZubToken", c, () -> secretUtil.getZubToken(null, "k", c.make()),
                    "data", "null", null, "keyText", "k", utf8("k"));
            for (byte[] parameters : SIGN_PARAMETERS) {
                byte[] data = utf8("a=1&b=2");
                call("getSignNative", c,
                        () -> secretUtil.getSignNative(parameters == null ? null : parameters.clone(), data.clone(),
                                c.make()),
                        "parameters", shown(parameters), parameters, "data", "a=1&b=2", data);
                call("getSignNative", c,
                        () -> secretUtil.getSignNative(parameters == null ? null : parameters.clone(), null, c.make()),
                        "parameters", shown(parameters), parameters, "data", "null", null);
            }
            for (String text : TEXTS) {
                call("getCheckSignatureNative", c, () -> securityCheck.getCheckSignatureNative(text, c.make()),
                        "data", shown(text), jniBytes(text));
            }
            call("PutN", c, () -> utilKQ.PutN(null, c.make()), "data", "null", null);
        }
        // Ciphertext of the first key, and some that is none, under every context.
        for (Context c : CONTEXTS) {
            for (byte[] sealed : sealedUnderDefault) {
                call("GetN", c, () -> utilKQ.GetN(sealed.clone(), c.make()), "data", "PutN under default", sealed);
            }
            for (byte[] other : SEALED_OTHERS) {
                call("GetN", c, () -> utilKQ.GetN(other == null ? null : other.clone(), c.make()),
                        "data", shown(other), other);
            }
        }
    }

    @Test
    public void everyMethodAgreesWithTheToolsBatchForm() throws Exception {
        callEveryMethod();

        // Each call twice: once for the answer, once with the app's output as expect.
        List<String> lines = new ArrayList<>();
        for (int i = 0; i < calls.size(); i++) {
            Call call = calls.get(i);
            String body = call.request.substring(1);
            lines.add("{\"id\":\"" + i + "\"," + body);
            lines.add("{\"id\":\"" + i + "/expect\",\"expect\":" + call.app.json() + "," + body);
        }
        List<String> replies = serve(lines);
        assertEquals("one reply per request", lines.size(), replies.size());

        List<String> disagreements = new ArrayList<>();
        int[] kinds = new int[3];
        for (int i = 0; i < calls.size(); i++) {
            Call call = calls.get(i);
            Map<?, ?> answerReply = (Map<?, ?>) Json.parse(replies.get(2 * i));
            Map<?, ?> matchReply = (Map<?, ?>) Json.parse(replies.get(2 * i + 1));
            assertEquals(replies.get(2 * i), i + "", answerReply.get("id"));
            assertEquals(replies.get(2 * i + 1), i + "/expect", matchReply.get("id"));
            String problem = disagreement(call.app, answerReply);
            if (problem == null && !Boolean.TRUE.equals(matchReply.get("match"))) {
                problem = "the tool's verify form says " + replies.get(2 * i + 1);
            }
            if (problem != null) {
                disagreements.add(call.where + ": app " + call.app + "; " + problem);
            }
            kinds[call.app.kind.equals("value") ? 0 : call.app.kind.equals("null") ? 1 : 2]++;
        }
        assertTrue(disagreements.size() + " of " + calls.size() + " calls disagree, e.g.\n"
                + String.join("\n", disagreements.subList(0, Math.min(20, disagreements.size()))),
                disagreements.isEmpty());
        // The table reaches all three outcomes, not only one of them.
        assertTrue(Arrays.toString(kinds), kinds[0] > 0 && kinds[1] > 0 && kinds[2] > 0);
    }

    /** Null when the tool's answer is the app's outcome, else what differs. */
    static String disagreement(Outcome app, Map<?, ?> reply) {
        if (reply.containsKey("error")) {
            return "the tool refused the request: " + reply.get("error");
        }
        Map<?, ?> answer = (Map<?, ?>) reply.get("answer");
        String kind = (String) answer.get("kind");
        if (!app.kind.equals(kind)) {
            return "the tool answers " + answer;
        }
        switch (kind) {
            case "value":
                return hex(app.value, false).equals(answer.get("hex")) ? null : "the tool answers hex " + answer.get("hex");
            case "exception":
                return app.message.equals(answer.get("message")) ? null : "the tool answers " + answer.get("message");
            default:
                return null;
        }
    }

    /** All lines through one `vraxeg-tool serve`; its replies, one per line. */
    private static List<String> serve(List<String> lines) throws Exception {
        Path errors = TestPackages.work().resolve("serve-errors.txt");
        Process p = new ProcessBuilder(TestKit.required("vraxeg.test.tool"), "serve", "-c", config.toString(),
                "--cert", signer.certificate.toString())
                .redirectError(errors.toFile()).start();
        Thread feeder = new Thread(() -> {
            try (OutputStream out = p.getOutputStream();
                    Writer w = new OutputStreamWriter(out, StandardCharsets.UTF_8)) {
                for (String line : lines) {
                    w.write(line);
                    w.write('\n');
                }
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        });
        feeder.start();
        List<String> replies = new ArrayList<>();
        try (BufferedReader in = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8))) {
            for (String reply = in.readLine(); reply != null; reply = in.readLine()) {
                replies.add(reply);
            }
        }
        feeder.join();
        assertTrue("serve did not end", p.waitFor(60, TimeUnit.SECONDS));
        assertEquals("serve exit; stderr: " + Files.readString(errors), 0, p.exitValue());
        return replies;
    }

    // ---- Bytes, texts and JSON.

    /** A String's bytes as the JNI layer reads them: modified UTF-8 (0 and supplementary characters differ). */
    static byte[] jniBytes(String s) {
        if (s == null) {
            return null;
        }
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c != 0 && c < 0x80) {
                out.write(c);
            } else if (c < 0x800) {
                out.write(0xc0 | (c >> 6));
                out.write(0x80 | (c & 0x3f));
            } else {
                out.write(0xe0 | (c >> 12));
                out.write(0x80 | ((c >> 6) & 0x3f));
                out.write(0x80 | (c & 0x3f));
            }
        }
        return out.toByteArray();
    }

    static String jsonBytes(byte[] bytes) {
        return bytes == null ? "null" : "{\"hex\":\"" + hex(bytes, false) + "\"}";
    }

    static String jsonString(String s) {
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

    static String shown(byte[] bytes) {
        if (bytes == null) {
            return "null";
        }
        String text = new String(bytes, StandardCharsets.ISO_8859_1);
        return text.length() > 40 ? jsonString(text.substring(0, 40)) + "... (" + bytes.length + " bytes)" : jsonString(text);
    }

    static String shown(String text) {
        return text == null ? "null" : shown(text.getBytes(StandardCharsets.UTF_8));
    }
}
