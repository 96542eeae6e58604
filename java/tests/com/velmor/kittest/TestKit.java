package com.velmor.kittest;

import android.content.ContextWrapper;
import com.velmor.host.PackageFileContext;
import com.velmor.securityjni.GlobalInit;
import java.lang.reflect.Constructor;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;

/** What the JVM tests share: paths, the registration table, reflection. */
final class TestKit {
    static final String PACKAGE_NAME = "com.velmor.demo";

    private static final String DC = "Lcom/velmor/securityjni/tools/DataContext;";
    private static final String S = "Ljava/lang/String;";
    private static final String IMPL = "com.velmor.securityjni.impl.";

    /** The 27 native methods in registration order: class, name, descriptor. */
    static final String[][] TABLE = {
        {IMPL + "CImplSecurityCheck", "getCheckSignatureNative", "(" + S + DC + ")" + S},
        {IMPL + "CImplStaticData", "getAppKeyByte", "(" + DC + ")[B"},
        {IMPL + "CImplStaticData", "getTtidByte", "()[B"},
        {IMPL + "CImplStaticData", "getMMPidByte", "()[B"},
        {IMPL + "CImplStaticData", "getExtraDataByte", "(" + S + ")[B"},
        {IMPL + "CImplSecretUtil", "getSignNative", "([B[B" + DC + ")" + S},
        {IMPL + "CImplSecretUtil", "getZubToken", "([B" + S + DC + ")" + S},
        {IMPL + "CImplSecretUtil", "getZubSignByte", "([B" + DC + ")[B"},
        {IMPL + "CImplSecretUtil", "getExternalSignByte", "([B" + DC + ")[B"},
        {IMPL + "CImplDynamicData", "putStringNative", "(" + S + S + ")I"},
        {IMPL + "CImplDynamicData", "putIntNative", "(" + S + "I)I"},
        {IMPL + "CImplDynamicData", "putFloatNative", "(" + S + "F)I"},
        {IMPL + "CImplDynamicData", "putBooleanNative", "(" + S + "Z)I"},
        {IMPL + "CImplDynamicData", "putLongNative", "(" + S + "J)I"},
        {IMPL + "CImplDynamicData", "putByteArrayNative", "(" + S + "[B)I"},
        {IMPL + "CImplDynamicData", "getStringByte", "(" + S + ")[B"},
        {IMPL + "CImplDynamicData", "getIntNative", "(" + S + ")I"},
        {IMPL + "CImplDynamicData", "getFloatNative", "(" + S + ")F"},
        {IMPL + "CImplDynamicData", "getLongNative", "(" + S + ")J"},
        {IMPL + "CImplDynamicData", "getBooleanNative", "(" + S + ")Z"},
        {IMPL + "CImplDynamicData", "getByteArrayNative", "(" + S + ")[B"},
        {IMPL + "CImplSecurityBody", "getSecBodyDataNative",
            "([B" + S + "Lcom/velmor/security/ProtocalEntry;" + DC + "Landroid/content/Context;)[B"},
        {IMPL + "CImplUtilKQ", "PutN", "([B" + DC + ")[B"},
        {IMPL + "CImplUtilKQ", "GetN", "([B" + DC + ")[B"},
        {"com.velmor.securityjni.GlobalInit", "InitData", "(Landroid/content/ContextWrapper;)V"},
        {"com.velmor.securityjni.test.pubkey.SecurityTestCode", "getPublicKeyStatic",
            "()Lcom/velmor/securityjni/tools/RetObject;"},
        {"com.velmor.securityjni.test.pubkey.SecurityTestCode", "getPublicKeyParse",
            "()Lcom/velmor/securityjni/tools/RetObject;"},
    };

    private TestKit() {
    }

    static String required(String property) {
        String value = System.getProperty(property);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException("system property " + property + " not set");
        }
        return value;
    }

    static String libraryPath() {
        return required(GlobalInit.LIBRARY_PATH_PROPERTY);
    }

    /** A GlobalInit over an app installed from the signed test package. */
    static GlobalInit global() {
        PackageFileContext base = new PackageFileContext(required("vraxeg.test.package"), PACKAGE_NAME);
        ContextWrapper application = new ContextWrapper(base) {
        };
        base.setApplicationContext(application);
        return new GlobalInit(application);
    }

    /** The row's method, on an instance made for it. */
    static final class Bound {
        final int row;
        final Object target;
        final Method method;

        Bound(int row, Object target, Method method) {
            this.row = row;
            this.target = target;
            this.method = method;
        }

        String name() {
            return method.getName();
        }

        /** Calls it with null, zero or false for every argument. */
        Object callWithDefaults() throws Throwable {
            Object[] args = new Object[method.getParameterCount()];
            Class<?>[] types = method.getParameterTypes();
            for (int i = 0; i < args.length; i++) {
                args[i] = defaultValue(types[i]);
            }
            try {
                return method.invoke(target, args);
            } catch (InvocationTargetException e) {
                throw e.getCause();
            }
        }
    }

    /** The table's rows from first to last (1-based, inclusive). */
    static List<Bound> rows(int first, int last) throws ReflectiveOperationException {
        GlobalInit global = global();
        List<Bound> out = new ArrayList<>();
        for (int row = first; row <= last; row++) {
            String[] entry = TABLE[row - 1];
            Class<?> c = Class.forName(entry[0]);
            Object target;
            if (c == GlobalInit.class) {
                target = global;
            } else {
                Constructor<?> constructor = c.getConstructor(GlobalInit.class);
                target = constructor.newInstance(global);
            }
            out.add(new Bound(row, target, find(c, entry[1], entry[2])));
        }
        return out;
    }

    static Method find(Class<?> c, String name, String descriptor) {
        for (Method m : c.getDeclaredMethods()) {
            if (m.getName().equals(name) && descriptor(m).equals(descriptor)) {
                return m;
            }
        }
        throw new AssertionError("no " + name + descriptor + " on " + c.getName());
    }

    static List<Method> nativeMethods(Class<?> c) {
        List<Method> out = new ArrayList<>();
        for (Method m : c.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) {
                out.add(m);
            }
        }
        return out;
    }

    static String descriptor(Method m) {
        StringBuilder sb = new StringBuilder("(");
        for (Class<?> p : m.getParameterTypes()) {
            sb.append(typeDescriptor(p));
        }
        return sb.append(')').append(typeDescriptor(m.getReturnType())).toString();
    }

    private static String typeDescriptor(Class<?> t) {
        if (t.isArray()) {
            return t.getName().replace('.', '/');
        }
        if (t == void.class) return "V";
        if (t == int.class) return "I";
        if (t == float.class) return "F";
        if (t == long.class) return "J";
        if (t == boolean.class) return "Z";
        if (t == byte.class) return "B";
        return "L" + t.getName().replace('.', '/') + ";";
    }

    static Object defaultValue(Class<?> t) {
        if (t == int.class) return 0;
        if (t == float.class) return 0f;
        if (t == long.class) return 0L;
        if (t == boolean.class) return false;
        return null;
    }
}
