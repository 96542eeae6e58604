package com.velmor.kittest;

import org.junit.internal.TextListener;
import org.junit.runner.JUnitCore;
import org.junit.runner.Request;
import org.junit.runner.Result;

/**
 * Runs test classes, or single methods, in this JVM: each argument is a
 * class ("MarshallingTest" or a full name) or "Class#method". Exits
 * non-zero when a test failed or an argument matched nothing.
 */
public final class KitTestMain {
    private KitTestMain() {
    }

    public static void main(String[] args) throws ClassNotFoundException {
        if (args.length == 0) {
            System.err.println("usage: KitTestMain <Class>[#method] ...");
            System.exit(2);
        }
        JUnitCore core = new JUnitCore();
        core.addListener(new TextListener(System.out));
        boolean ok = true;
        for (String arg : args) {
            String[] parts = arg.split("#", 2);
            String name = parts[0].contains(".") ? parts[0] : "com.velmor.kittest." + parts[0];
            Class<?> testClass = Class.forName(name);
            Request request = parts.length == 2 ? Request.method(testClass, parts[1]) : Request.aClass(testClass);
            Result result = core.run(request);
            ok &= result.wasSuccessful() && result.getRunCount() > 0;
        }
        System.exit(ok ? 0 : 1);
    }
}
