package com.velmor.kittest;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The packages tests/packages/make_packages.py signed with apksigner, and
 * what apksigner verified in each, from the manifest named by
 * vraxeg.test.apkManifest.
 */
final class ApkPackages {
    /** One package of the manifest. */
    static final class Case {
        final String name;
        final Path path;
        final List<Integer> schemes = new ArrayList<>();
        /** SHA-256 (lower-case hex) of each signer's certificate, as apksigner printed them. */
        final List<String> signers = new ArrayList<>();
        /** The certificate the kit binds to; null when the package must be refused. */
        final String bound;
        /** "ok", "resigned" or "not-rsa". */
        final String expect;

        Case(String name, Map<?, ?> json) {
            this.name = name;
            this.path = Paths.get((String) json.get("path"));
            for (Object s : (List<?>) json.get("schemes")) {
                schemes.add(((Number) s).intValue());
            }
            for (Object s : (List<?>) json.get("signers")) {
                signers.add((String) s);
            }
            this.bound = (String) json.get("bound");
            this.expect = (String) json.get("expect");
        }
    }

    final Path config;
    final Map<String, Path> certificates = new LinkedHashMap<>();
    final Map<String, Case> packages = new LinkedHashMap<>();

    private ApkPackages(Map<?, ?> json) {
        config = Paths.get((String) json.get("config"));
        for (Map.Entry<?, ?> e : ((Map<?, ?>) json.get("certificates")).entrySet()) {
            certificates.put((String) e.getKey(), Paths.get((String) e.getValue()));
        }
        for (Map.Entry<?, ?> e : ((Map<?, ?>) json.get("packages")).entrySet()) {
            packages.put((String) e.getKey(), new Case((String) e.getKey(), (Map<?, ?>) e.getValue()));
        }
    }

    static ApkPackages load() throws IOException {
        Path manifest = Paths.get(TestKit.required("vraxeg.test.apkManifest"));
        String text = new String(Files.readAllBytes(manifest), StandardCharsets.UTF_8);
        return new ApkPackages((Map<?, ?>) Json.parse(text));
    }

    /** The case named by vraxeg.test.apkCase. */
    Case selected() {
        String name = TestKit.required("vraxeg.test.apkCase");
        Case c = packages.get(name);
        if (c == null) {
            throw new IllegalArgumentException("no package " + name + " in the manifest");
        }
        return c;
    }

    byte[] certificate(String name) throws IOException {
        return Files.readAllBytes(certificates.get(name));
    }

    String certificateDigest(String name) throws IOException {
        return TestPackages.hex(TestPackages.digest("SHA-256", certificate(name)), false);
    }
}
