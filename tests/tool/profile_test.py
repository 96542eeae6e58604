#!/usr/bin/env python3
"""Product profiles end to end.

`profile new` writes a header and a receiver key; the compiler checks every
rule of store/store_profile.h against a few such headers (and that each
broken rule is caught), openssl reads the key, hashlib recomputes the
fingerprint that `profile show`, `--version` and the library's ELF note
(readelf) report. Under the development profile pack refuses without
--development and a release configure refuses. Then one generated profile
builds the library and the tool, which pack and check a package that
jarsigner signed; the development tool and a wrong certificate are told
apart on that package.

Usage: profile_test.py <vraxeg-tool> <libVRAXeg .so> <source dir> <c++ compiler>
                       <example configuration>
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

JDK_BIN = os.path.join(os.environ.get("JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"), "bin")
PASSWORD = "profiletest"
JOBS = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")

# The fingerprint's constants, in its order (store/profile_identity.h).
CONSTANTS = ["kOffsetTable", "kMaskBytes", "kFixedRecordKey", "kFixedRecordBytes",
             "kCheckRecordKey", "kItemKeyTable", "kFoldA", "kFoldB", "kFoldC", "kFoldM",
             "kRotateR", "kRowDivisors", "kSafeExtendReceiverKey", "kSignMixedPattern",
             "kSignMixedModulus"]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw).stdout


def tool_run(tool, *args):
    p = subprocess.run([tool] + list(args), capture_output=True, text=True, errors="replace")
    return p.returncode, p.stdout, p.stderr


# ---- the header as Python reads it

def header_values(text):
    """Name -> list of integers, read with Python's own parsing."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    values = {}
    for m in re.finditer(r"\b(k\w+)\s*(?:\[\d*\])?\s*=\s*([^;]*);", text):
        name, value = m.group(1), m.group(2).strip()
        if value.startswith("{"):
            values[name] = [int(v, 0) for v in value.strip("{} \n").split(",") if v.strip()]
        elif value.startswith('"'):
            literal = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', value))
            values[name] = list(literal.encode().decode("unicode_escape").encode("latin-1"))
        elif value in ("true", "false"):
            values[name] = [1 if value == "true" else 0]
        else:
            values[name] = [int(value, 0)]
    return values


def fingerprint(values):
    text = "VRAXeg profile 1\n" + "".join(
        "%s=%s\n" % (n, ",".join(str(v) for v in values[n])) for n in CONSTANTS)
    return hashlib.sha256(text.encode()).hexdigest()[:32]


def shown_identity(out):
    name = re.search(r"^name: (\S+)$", out, re.M)
    fp = re.search(r"^fingerprint: ([0-9a-f]{32})$", out, re.M)
    return (name.group(1) if name else None, fp.group(1) if fp else None)


def note_identity(binary):
    """The profile note as readelf dumps it: (name, fingerprint)."""
    out = run("readelf", "-n", binary).decode()
    m = re.search(r"VRAXeg\s+0x[0-9a-f]+\s.*?description data: ([0-9a-f ]+)", out, re.S)
    if not m:
        return None
    data = bytes(int(b, 16) for b in m.group(1).split())
    parts = data.split(b"\0")
    return parts[0].decode(), parts[1].decode()


# ---- the cases

def test_new(tool, work):
    out_dir = os.path.join(work, "new")
    os.mkdir(out_dir)
    header = os.path.join(out_dir, "acme.h")
    key = os.path.join(out_dir, "acme.receiver-key.pem")
    rc, out, err = tool_run(tool, "profile", "new", "-o", header)
    if rc != 0:
        fail("profile new: rc %d, %s" % (rc, err))
        return None
    for path in (header, key):
        mode = stat.S_IMODE(os.stat(path).st_mode)
        if mode != 0o600:
            fail("%s has mode %o, not 600" % (os.path.basename(path), mode))
    text = open(header).read()
    values = header_values(text)
    if "BEGIN PRIVATE KEY" in out + err or "BEGIN PRIVATE KEY" in text:
        fail("profile new showed the private key")

    # The key pair: openssl reads the private half, whose modulus and
    # exponent are the header's key text.
    modulus = run("openssl", "rsa", "-in", key, "-noout", "-modulus").decode().strip()
    run("openssl", "rsa", "-in", key, "-noout", "-check")
    key_text = bytes(values["kSafeExtendReceiverKey"]).decode()
    if modulus.lower() != "modulus=" + key_text.split("\n")[0].lower() or \
            not key_text.endswith("\n010001"):
        fail("the header's receiver key is not the written key's public half")

    # Identity: profile show, the header's own name, hashlib's fingerprint.
    rc, out, err = tool_run(tool, "profile", "show", header)
    if rc != 0 or shown_identity(out) != ("acme", fingerprint(values)) or \
            "development: no" not in out:
        fail("profile show of a new profile: rc %d, %s %s (hashlib: %s)"
             % (rc, out, err, fingerprint(values)))

    # Never replaced: both files stay as they were.
    before = open(header, "rb").read(), open(key, "rb").read()
    rc, _, err = tool_run(tool, "profile", "new", "-o", header)
    if rc == 0 or "exists" not in err or before != (open(header, "rb").read(),
                                                    open(key, "rb").read()):
        fail("profile new over an existing profile: rc %d, %s" % (rc, err))
    for args, expected in ((["--name", "my product"], "is not 1 to 64"),
                           (["--name", "development"], "public profile")):
        rc, _, err = tool_run(tool, "profile", "new", "-o", os.path.join(out_dir, "x.h"), *args)
        if rc == 0 or expected not in err or os.path.exists(os.path.join(out_dir, "x.h")):
            fail("profile new %s: rc %d, %s" % (args, rc, err))

    # Fresh values: a second profile shares no secret table with the first.
    second = os.path.join(out_dir, "second.h")
    tool_run(tool, "profile", "new", "-o", second)
    other = header_values(open(second).read())
    for name in ("kMaskBytes", "kFixedRecordBytes", "kItemKeyTable", "kSafeExtendReceiverKey"):
        if other.get(name) == values[name]:
            fail("two new profiles share %s" % name)
    return header, key, values


def compile_profile(compiler, source, header):
    p = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-I", os.path.join(source, "src"),
                        "-I", os.path.join(source, "include"), "-DVRAXEG_RELEASE=1",
                        '-DVRAXEG_PROFILE_HEADER="%s"' % header,
                        os.path.join(source, "src", "store", "profile_identity.cc")],
                       capture_output=True, text=True)
    return p.returncode, p.stderr


# (what, pattern, replacement, what the compiler must say)
BROKEN_RULES = [
    ("overlapping spans", r"(kOffsetTable\[16\] = \{\s*)\d+, (\d+),", r"\g<1>\2, \2,",
     "payload spans must lie inside the chunk, apart"),
    ("a span past the chunk", r"(kOffsetTable\[16\] = \{\s*)\d+,", r"\g<1>961,",
     "payload spans must lie inside the chunk"),
    ("a 0 in the fixed record key", r"(kFixedRecordKey\[4\] = \{\s*)0x[0-9A-F]+,", r"\g<1>0x00,",
     "fixed record key must be reachable by name"),
    ("'=' in the check record key", r"(kCheckRecordKey\[5\] = \{\s*)0x[0-9A-F]+,", r"\g<1>0x3D,",
     "check record key must be storable"),
    ("M of 0", r"kFoldM = \d+;", "kFoldM = 0;", "Fold needs a positive modulus"),
    ("A past int", r"kFoldA = \d+;", "kFoldA = 2000000000;",
     "Fold's products must stay within int"),
    ("R of 25", r"kRotateR = \d+;", "kRotateR = 25;", "word rotations must stay below 32 bits"),
    ("a row divisor of 0", r"(kRowDivisors\[8\] = \{\s*)0x[0-9A-F]+,", r"\g<1>0x00,",
     "a body-key row divisor of 0"),
    ("a receiver key digit that is not hex", r'(kSafeExtendReceiverKey\[\] =\s*")[0-9a-f]',
     r"\g<1>g", "kSafeExtendReceiverKey: 256 hex digits"),
    ("a receiver key of 1023 bits", r'(kSafeExtendReceiverKey\[\] =\s*")[0-9a-f]', r"\g<1>0",
     "kSafeExtendReceiverKey: 256 hex digits"),
    ("Q of 1", r"kSignMixedModulus = \d+;", "kSignMixedModulus = 1;",
     "the mixed signature needs a modulus above 1"),
    ("a name with a space", r'kProfileName\[\] = "[^"]*"', 'kProfileName[] = "my product"',
     "kProfileName"),
    ("the development flag", r"kIsDevelopmentProfile = false", "kIsDevelopmentProfile = true",
     "a release build refuses the development profile"),
]


def test_rules(tool, compiler, source, work, first):
    """Every new profile keeps every rule; each broken rule is caught."""
    headers = [first]
    for i in range(3):
        path = os.path.join(work, "rules%d.h" % i)
        rc, _, err = tool_run(tool, "profile", "new", "-o", path)
        if rc != 0:
            fail("profile new for the rules: %s" % err)
            return
        headers.append(path)
    text = open(first).read()
    broken = []
    for i, (what, pattern, replacement, expected) in enumerate(BROKEN_RULES):
        content, n = re.subn(pattern, replacement, text, count=1)
        if n != 1:
            fail("broken rule %s: the pattern does not apply" % what)
            continue
        path = os.path.join(work, "broken%d.h" % i)
        with open(path, "w") as f:
            f.write(content)
        broken.append((what, path, expected))
    with concurrent.futures.ThreadPoolExecutor(int(JOBS)) as pool:
        kept = pool.map(lambda h: compile_profile(compiler, source, h), headers)
        caught = pool.map(lambda b: compile_profile(compiler, source, b[1]), broken)
        for header, (rc, err) in zip(headers, kept):
            if rc != 0:
                fail("%s breaks a rule: %s" % (os.path.basename(header), err[-600:]))
        for (what, _, expected), (rc, err) in zip(broken, caught):
            if rc == 0 or expected not in err:
                fail("broken rule %s is not caught: rc %d, %s" % (what, rc, err[-400:]))


def test_header_reading(tool, work, header, values):
    """profile show reads literal values and nothing in comments."""
    text = open(header).read()
    fp = fingerprint(values)
    cases = [
        # (what, header text, fingerprint expected or None, message expected)
        ("commented definitions",
         text.replace("namespace vraxeg::profile {",
                      "namespace vraxeg::profile {\n// inline constexpr int kFoldA = 99;\n"
                      "/* inline constexpr int kFoldB = 1; */"), fp, None),
        ("hex, octal and suffixed literals",
         re.sub(r"kFoldM = (\d+);", lambda m: "kFoldM = %#xu;" % int(m.group(1)),
                re.sub(r"kFoldC = (\d+);", lambda m: "kFoldC = 0%o;" % int(m.group(1)), text)),
         fp, None),
        ("a missing constant", re.sub(r"inline constexpr int kFoldB = \d+;", "", text), None,
         "kFoldB is missing"),
        ("an expression", re.sub(r"kFoldA = (\d+);", r"kFoldA = \1 + 0;", text), None,
         "only literal values are read"),
        ("a constant defined twice", text.replace("inline constexpr int kRotateR",
                                                  "inline constexpr int kRotateR = 3;\n"
                                                  "inline constexpr int kRotateR", 1), None,
         "kRotateR is defined twice"),
    ]
    for what, content, expected_fp, message in cases:
        path = os.path.join(work, "read.h")
        with open(path, "w") as f:
            f.write(content)
        rc, out, err = tool_run(tool, "profile", "show", path)
        if expected_fp is not None:
            if rc != 0 or shown_identity(out)[1] != expected_fp:
                fail("profile show, %s: rc %d, %s %s" % (what, rc, out, err))
        elif rc == 0 or message not in err:
            fail("profile show, %s: rc %d, %s" % (what, rc, err))


def test_development(tool, library, source, config, work, cert):
    """The development profile: named alike by all, refused by pack without
    --development and by a release configure."""
    development = os.path.join(source, "include", "vraxeg", "profile", "development.h")
    dev_fp = fingerprint(header_values(open(development).read()))
    rc, out, _ = tool_run(tool, "--version")
    if rc != 0 or not re.search(r"^vraxeg-tool \d+\.\d+\.\d+$", out, re.M) or \
            "profile development, fingerprint " + dev_fp not in out:
        fail("--version: rc %d, %s (hashlib: %s)" % (rc, out, dev_fp))
    if note_identity(library) != ("development", dev_fp):
        fail("the library's note: %s, hashlib: %s" % (note_identity(library), dev_fp))
    for target in (development, library, tool):
        rc, out, err = tool_run(tool, "profile", "show", target)
        if rc != 0 or shown_identity(out) != ("development", dev_fp) or \
                "development: yes" not in out:
            fail("profile show %s: rc %d, %s %s" % (os.path.basename(target), rc, out, err))

    image = os.path.join(work, "dev.jpg")
    rc, _, err = tool_run(tool, "pack", "-c", config, "--cert", cert, "-o", image)
    if rc != 1 or "development profile" not in err or "profile new" not in err or \
            "--development" not in err or os.path.exists(image):
        fail("pack under the development profile without --development: rc %d, %s" % (rc, err))
    rc, _, err = tool_run(tool, "pack", "--development", "-c", config, "--cert", cert, "-o", image)
    if rc != 0 or "development profile" not in err or not os.path.exists(image):
        fail("pack --development: rc %d, %s" % (rc, err))

    # A copy of the development values under another name and flag.
    copy = os.path.join(work, "copied.h")
    with open(copy, "w") as f:
        f.write(open(development).read().replace('"development"', '"copied"')
                .replace("kIsDevelopmentProfile = true", "kIsDevelopmentProfile = false"))
    rc, out, _ = tool_run(tool, "profile", "show", copy)
    if "development: yes" not in out:
        fail("a copy of the development values is not known as one: %s" % out)
    for what, args in (("the development profile", []),
                       ("a copy of its values", ["-DVRAXEG_PROFILE=" + copy])):
        p = configure(source, os.path.join(work, "release-refused"), ["-DVRAXEG_RELEASE=ON"] + args)
        if p.returncode == 0 or "refuse" not in p.stderr or "profile new" not in p.stderr:
            fail("a release configure with %s: rc %d, %s" % (what, p.returncode, p.stderr[-600:]))
    return image if os.path.exists(image) else None


def configure(source, build, args):
    shutil.rmtree(build, ignore_errors=True)
    # A build type of no flags: unoptimised, quick to compile.
    return subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                           "-DCMAKE_BUILD_TYPE=ProfileCheck", "-DVRAXEG_TESTS=OFF",
                           "-DVRAXEG_BENCH=OFF", "-DVRAXEG_WERROR=ON"] + args,
                          capture_output=True, text=True)


def keypair(work, alias, pem):
    store = os.path.join(work, alias + ".p12")
    run(os.path.join(JDK_BIN, "keytool"), "-genkeypair", "-keyalg", "RSA", "-keysize", "2048",
        "-alias", alias, "-storetype", "PKCS12", "-keystore", store, "-storepass", PASSWORD,
        "-keypass", PASSWORD, "-dname", "CN=%s, O=Profile Test" % alias, "-validity", "30")
    run(os.path.join(JDK_BIN, "keytool"), "-exportcert", "-rfc", "-alias", alias, "-keystore",
        store, "-storepass", PASSWORD, "-file", pem)
    return store


def signed_package(work, name, alias, image):
    path = os.path.join(work, name)
    data = open(image, "rb").read()
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("res/drawable/qz_11.jpg", data)
        z.writestr("assets/qz_11.jpg", data)
        z.writestr("classes.dex", b"dex\n035\0" + bytes(32))
    run(os.path.join(JDK_BIN, "jarsigner"), "-keystore", os.path.join(work, alias + ".p12"),
        "-storepass", PASSWORD, path, alias)
    os.chmod(path, 0o644)
    return path


def test_product_build(tool, source, config, work, header, values, dev_image, app_cert,
                       other_cert):
    """A new profile builds the library and the tool; they pack and check
    under it, and a mismatch is told apart from a wrong certificate."""
    build = os.path.join(work, "product")
    p = configure(source, build, ["-DVRAXEG_RELEASE=ON", "-DVRAXEG_PROFILE=" + header])
    if p.returncode != 0:
        fail("a release configure with a new profile: %s" % p.stderr[-800:])
        return
    p = subprocess.run(["cmake", "--build", build, "-j", JOBS, "--target", "vraxeg",
                        "vraxeg-tool"], capture_output=True, text=True)
    if p.returncode != 0:
        fail("a new profile does not build: %s" % (p.stdout + p.stderr)[-1500:])
        return
    product = os.path.join(build, "tools", "vraxeg-tool")
    library = os.path.join(build, "libVRAXeg-1.1.1.so")
    identity = ("acme", fingerprint(values))
    rc, out, _ = tool_run(product, "--version")
    if "profile acme, fingerprint %s" % identity[1] not in out or "development" in out:
        fail("--version of the product tool: %s" % out)
    if note_identity(library) != identity:
        fail("the product library's note: %s, want %s" % (note_identity(library), identity))
    rc, out, _ = tool_run(tool, "profile", "show", library)
    if shown_identity(out) != identity:
        fail("profile show of the product library: %s" % out)

    image = os.path.join(work, "product.jpg")
    rc, out, err = tool_run(product, "pack", "-c", config, "--cert", app_cert, "-o", image)
    if rc != 0 or "development" in err:
        fail("pack under a product profile: rc %d, %s" % (rc, err))
        return
    package = signed_package(work, "product.apk", "app", image)
    rc, out, err = tool_run(product, "check", "-p", package, "-c", config)
    if rc != 0 or "OK:" not in out:
        fail("check of the product package: rc %d, %s %s" % (rc, out, err))

    # Another profile's tool, either way round: the profile is named.
    dev_package = signed_package(work, "development.apk", "app", dev_image) if dev_image else None
    for what, checker, path in (("the development tool", tool, package),
                                ("the product tool", product, dev_package)):
        if path is None:
            continue
        rc, _, err = tool_run(checker, "check", "-p", path, "--cert", app_cert)
        if rc != 1 or "not packed under this build's profile" not in err:
            fail("%s on another profile's package: rc %d, %s" % (what, rc, err))
        if "another certificate" in err:
            fail("%s takes a profile mismatch for a wrong certificate: %s" % (what, err))
    # The right profile, the wrong certificate: the key is named.
    rc, _, err = tool_run(product, "check", "-p", package, "--cert", other_cert)
    if rc != 1 or "packed for another certificate" not in err or "not packed under" in err:
        fail("the product tool with another certificate: rc %d, %s" % (rc, err))


def main():
    tool, library, source, compiler, config = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="vraxeg-profile-")
    try:
        # The configuration is a secret file: the tool wants it mode 600.
        local_config = os.path.join(work, "app.json")
        shutil.copy(config, local_config)
        os.chmod(local_config, 0o600)
        app_cert, other_cert = os.path.join(work, "app.pem"), os.path.join(work, "other.pem")
        keypair(work, "app", app_cert)
        keypair(work, "other", other_cert)
        made = test_new(tool, work)
        if made:
            header, _, values = made
            test_rules(tool, compiler, source, work, header)
            test_header_reading(tool, work, header, values)
        dev_image = test_development(tool, library, source, local_config, work, app_cert)
        if made:
            test_product_build(tool, source, local_config, work, header, values, dev_image,
                               app_cert, other_cert)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("profile: all cases passed")


if __name__ == "__main__":
    main()
