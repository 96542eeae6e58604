#!/usr/bin/env python3
"""The packing tool end to end, with keys and packages made at run time.

keytool makes RSA keys (2048 for the app, 1024 for a wrong "upload" key,
4096 that the key cache refuses), jarsigner signs zips holding
res/drawable/qz_11.jpg and assets/qz_11.jpg, and the tool packs, inspects
and checks them. Every refusal must exit non-zero with its reason, and no
secret may appear in any output unless asked for.

Usage: tool_test.py <vraxeg-tool> <example configuration>
"""
import copy
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

JDK_BIN = os.path.join(os.environ.get("JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"), "bin")
PASSWORD = "tooltest"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw).stdout


class Kit:
    def __init__(self, tool, work):
        self.tool, self.work = tool, work
        self.secrets_seen = set()  # every secret a configuration held

    def path(self, name):
        return os.path.join(self.work, name)

    def tool_run(self, *args):
        p = subprocess.run([self.tool] + list(args), capture_output=True, text=True,
                           errors="replace")
        return p.returncode, p.stdout, p.stderr

    # ---- keys, certificates and packages

    def keypair(self, alias, bits):
        store = self.path(alias + ".p12")
        run(os.path.join(JDK_BIN, "keytool"), "-genkeypair", "-keyalg", "RSA", "-keysize",
            str(bits), "-alias", alias, "-storetype", "PKCS12", "-keystore", store,
            "-storepass", PASSWORD, "-keypass", PASSWORD, "-dname",
            "CN=%s, O=Tool Test, C=US" % alias, "-validity", "30")
        pem, der = self.path(alias + ".pem"), self.path(alias + ".der")
        run(os.path.join(JDK_BIN, "keytool"), "-exportcert", "-rfc", "-alias", alias,
            "-keystore", store, "-storepass", PASSWORD, "-file", pem)
        run(os.path.join(JDK_BIN, "keytool"), "-exportcert", "-alias", alias,
            "-keystore", store, "-storepass", PASSWORD, "-file", der)
        return store, pem, der

    def package(self, name, alias, entries, duplicate=None):
        """A zip of entries (name -> bytes) signed with alias's key."""
        path = self.path(name)
        with zipfile.ZipFile(path, "w") as z:
            for entry, data in entries.items():
                z.writestr(entry, data)
            z.writestr("classes.dex", b"dex\n035\0" + bytes(32))
        run(os.path.join(JDK_BIN, "jarsigner"), "-keystore", self.path(alias + ".p12"),
            "-storepass", PASSWORD, path, alias)
        if duplicate is not None:
            with zipfile.ZipFile(path, "a") as z:
                import warnings
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    z.writestr(duplicate, b"PNG a second image behind the same name")
        os.chmod(path, 0o644)
        return path

    def config(self, name, content, mode=0o600):
        path = self.path(name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        os.chmod(path, mode)
        if isinstance(content, dict):
            for entry in content.get("appKeys", []):
                if isinstance(entry, dict) and isinstance(entry.get("secret"), str):
                    if len(entry["secret"]) >= 6:
                        self.secrets_seen.add(entry["secret"])
        return path

    def no_secret_in(self, what, *texts):
        for secret in self.secrets_seen:
            for text in texts:
                if secret in text:
                    fail("%s printed a secret" % what)
                    return


def openssl_key_digest(pem):
    """SHA-1 of 0x00 + openssl's RSAPublicKey DER: the check record's value."""
    spki = run("openssl", "x509", "-in", pem, "-pubkey", "-noout")
    der = run("openssl", "rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER", input=spki)
    return hashlib.sha1(b"\0" + der).hexdigest()


# ---------- the cases ----------

def test_pack_inspect(kit, base, app_pem, app_der, app_pkg, upload_pem):
    cfg = kit.config("app.json", base)
    image = kit.path("qz_11.jpg")
    for cert in (app_pem, app_der, app_pkg):
        rc, out, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", cert, "-o", image,
                                    "--seed", "7")
        if rc != 0:
            fail("pack with %s: %s" % (os.path.basename(cert), err))
        kit.no_secret_in("pack", out, err)
        if "readable by other users" in err:
            fail("pack warned about a mode-600 configuration")
    data = open(image, "rb").read()
    if data[:3] != b"PNG" or len(data) % 1024 != 0:
        fail("the image does not start with PNG or is not whole chunks")

    rc, out2, _ = kit.tool_run("pack", "--development", "-c", cfg, "--cert", app_pem, "-o", kit.path("again.jpg"),
                               "--seed", "7")
    if rc != 0 or open(kit.path("again.jpg"), "rb").read() != data:
        fail("the same seed does not give the same image")

    digest = openssl_key_digest(app_pem)
    rc, out, err = kit.tool_run("inspect", "-i", image, "--cert", app_pem)
    if rc != 0:
        fail("inspect: %s" % err)
    kit.no_secret_in("inspect", out, err)
    for entry in base["appKeys"]:
        if entry["key"] not in out:
            fail("inspect does not list application key %s" % entry["key"])
    for expected in (base["ttid"], base["mmpid"], digest, "********"):
        if expected not in out:
            fail("inspect does not show %r" % expected)

    rc, out, _ = kit.tool_run("inspect", "-i", image, "--cert", app_pem, "--show-secrets")
    if rc != 0 or any(e["secret"] not in out for e in base["appKeys"]):
        fail("inspect --show-secrets does not show the secrets")

    # The same records as JSON: secrets by their length unless asked for.
    for show in (False, True):
        rc, out, err = kit.tool_run("inspect", "-i", image, "--cert", app_pem, "--json",
                                    *(["--show-secrets"] if show else []))
        got = json.loads(out) if rc == 0 else {}
        want_secrets = [dict({"index": i, "decodes": True, "length": len(e["secret"])},
                             **({"secret": e["secret"]} if show else {}))
                        for i, e in enumerate(base["appKeys"])]
        if (got.get("appKeys") != [{"index": i, "key": e["key"]}
                                   for i, e in enumerate(base["appKeys"])] or
                got.get("secrets") != want_secrets or got.get("ttid") != base["ttid"] or
                got.get("mmpid") != base["mmpid"] or got.get("checkRecord") != digest or
                got.get("checkDigest") != digest or
                got.get("extraData") != [{"name": n, "value": v}
                                         for n, v in base["extraData"].items()] or
                got.get("ok") is not True or got.get("problems") != []):
            fail("inspect --json%s: rc %d, %s %s" % (" --show-secrets" * show, rc, out, err))
        if not show:
            kit.no_secret_in("inspect --json", out, err)
    rc, out, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", app_pem, "-o", kit.path("j.jpg"),
                                "--json")
    got = json.loads(out) if rc == 0 else {}
    if (got.get("checkDigest") != digest or got.get("appKeys") != len(base["appKeys"]) or
            got.get("image") != kit.path("j.jpg") or
            got.get("bytes") != os.path.getsize(kit.path("j.jpg"))):
        fail("pack --json: rc %d, %s %s" % (rc, out, err))
    kit.no_secret_in("pack --json", out, err)

    rc, out, err = kit.tool_run("inspect", "-i", image, "--cert", upload_pem)
    if rc == 0 or "another certificate" not in err:
        fail("inspect with the wrong certificate: rc %d, %s" % (rc, err))
    kit.no_secret_in("inspect (wrong certificate)", out, err)

    for other, expected in ((kit.path("app.json"), "no payload"), (app_pkg, "\"PNG\"")):
        rc, out, err = kit.tool_run("inspect", "-i", other, "--cert", app_pem)
        if rc == 0 or expected not in err:
            fail("inspect of a file that is no image: rc %d, %s" % (rc, err))
    return image


def test_exact_values(kit, base, app_pem):
    """Texts of every length read back exactly, whatever their last 6-bit
    group; so do characters beyond ASCII and '=' inside values."""
    lengths = list(range(1, 40))
    for start in range(0, len(lengths), 13):
        cfg = copy.deepcopy(base)
        cfg["appKeys"] = [{"key": "k%d=%s" % (n, "v" * n),
                           "secret": "".join(chr(0x21 + (n * 7 + i) % 90) for i in range(n))}
                          for n in lengths[start:start + 13]]
        cfg["extraData"] = {"n\u00e4me": "\u00fd\u00fe\u00ff \u20ac \U0001f511"}
        del cfg["ttid"], cfg["mmpid"]
        path = kit.config("exact%d.json" % start, cfg)
        image = kit.path("exact%d.jpg" % start)
        rc, _, err = kit.tool_run("pack", "--development", "-c", path, "--cert", app_pem, "-o", image)
        if rc != 0:
            fail("pack of exact values: %s" % err)
            continue
        rc, out, err = kit.tool_run("inspect", "-i", image, "--cert", app_pem, "--show-secrets")
        lines = out.splitlines()
        for i, entry in enumerate(cfg["appKeys"]):
            if ("  app key %-9d %s" % (i, entry["key"])) not in lines:
                fail("application key %d of length %d does not read back" % (i, len(entry["key"])))
            if ("  secret %-10d %s" % (i, entry["secret"])) not in lines:
                fail("secret of length %d does not read back" % len(entry["secret"]))
        if "\u00fd\u00fe\u00ff \u20ac \U0001f511" not in out:
            fail("extra data beyond ASCII does not read back")


def test_check(kit, base, app_image, upload_pem):
    entries = {"res/drawable/qz_11.jpg": open(app_image, "rb").read(),
               "assets/qz_11.jpg": open(app_image, "rb").read()}
    app = kit.package("app-release.apk", "app", entries)
    cfg = kit.config("app.json", base)
    rc, out, err = kit.tool_run("check", "-p", app)
    if rc != 0 or "OK" not in out:
        fail("check of the signed package: %s" % err)
    rc, out, err = kit.tool_run("check", "-p", app, "-c", cfg)
    if rc != 0 or "as configured" not in out:
        fail("check against the configuration: %s" % err)
    kit.no_secret_in("check", out, err)

    # The report as JSON names the certificate as openssl fingerprints it.
    fingerprint = run("openssl", "x509", "-in", kit.path("app.pem"), "-noout", "-fingerprint",
                      "-sha256").decode().split("=", 1)[1].strip().replace(":", "").lower()
    rc, out, err = kit.tool_run("check", "-p", app, "-c", cfg, "--json")
    got = json.loads(out) if rc == 0 else {}
    routes = got.get("routes", [])
    if (got.get("ok") is not True or got.get("configured") is not True or
            got.get("boundCertificate", {}).get("sha256") != fingerprint or
            got.get("v1Block", {}).get("sha256") != fingerprint or
            [r.get("route") for r in routes] != ["image entry res/drawable/qz_11.jpg",
                                                 "asset copy assets/qz_11.jpg"] or
            not all(r["ok"] and r["present"] and r["problems"] == [] and
                    r["checkDigest"] == openssl_key_digest(kit.path("app.pem")) for r in routes)):
        fail("check --json: rc %d, %s %s" % (rc, out, err))
    kit.no_secret_in("check --json", out, err)

    changed = copy.deepcopy(base)
    changed["appKeys"][0]["secret"] = "a-different-secret-value"
    changed["extraData"]["channel"] = "web"
    rc, out, err = kit.tool_run("check", "-p", app, "-c", kit.config("changed.json", changed))
    if rc == 0 or "secret 0 differs" not in err or "\"channel\" differs" not in err:
        fail("check against another configuration: rc %d, %s" % (rc, err))
    kit.no_secret_in("check (other configuration)", out, err)

    # The same image in a package signed with the upload key: the CI case.
    upload = kit.package("app-upload.apk", "upload", entries)
    rc, out, err = kit.tool_run("check", "-p", upload)
    if rc != 1 or "another certificate" not in err:
        fail("check of a package signed with the wrong key: rc %d, %s" % (rc, err))
    kit.no_secret_in("check (wrong key)", out, err)
    rc, out, err = kit.tool_run("check", "-p", upload, "--json")
    got = json.loads(out) if out.startswith("{") else {}
    if (rc != 1 or got.get("ok") is not False or
            not all(not r["ok"] and "another certificate" in r["problems"][0]
                    for r in got.get("routes", [{"ok": True}]))):
        fail("check --json of the wrong key: rc %d, %s %s" % (rc, out, err))
    # Without --verbose a reason names the library's code, never its tags.
    for verbose, shown in ((False, "(code -104;"), (True, "functionName:")):
        rc, _, err = kit.tool_run(*(["--verbose"] if verbose else []), "inspect", "-i",
                                  app_image, "--cert", kit.path("upload.pem"))
        if rc != 1 or shown not in err or (not verbose and "functionName" in err):
            fail("inspect with the wrong key, verbose %s: rc %d, %s" % (verbose, rc, err))

    big = kit.package("app-big-key.apk", "big", entries)
    rc, out, err = kit.tool_run("check", "-p", big)
    if rc == 0 or "refused by the key cache" not in err:
        fail("check of a package signed with a 4096-bit key: rc %d, %s" % (rc, err))

    # A copy missing while the other loads is what the library copes with: a
    # warning naming it. (name, entries, duplicate entry, exit code, stderr)
    cases = [
        ("no asset copy", {"res/drawable/qz_11.jpg": entries["res/drawable/qz_11.jpg"]},
         None, 0, "warning: %s: asset copy assets/qz_11.jpg: not in the package"),
        ("no image entry", {"assets/qz_11.jpg": entries["assets/qz_11.jpg"]}, None, 0,
         "warning: %s: image entry res/drawable/qz_11.jpg: not in the package; the library "
         "falls back to the asset copy"),
        ("neither copy", {"res/raw/other": b"x"}, None, 1, "error: %s holds neither"),
        ("duplicate image entry", entries, "res/drawable/qz_11.jpg", 1, "same name"),
    ]
    for name, content, duplicate, code, expected in cases:
        pkg = kit.package(name.replace(" ", "-") + ".apk", "app", content, duplicate)
        rc, out, err = kit.tool_run("check", "-p", pkg)
        if rc != code or expected.replace("%s", pkg) not in err or ("OK:" in out) != (code == 0):
            fail("check, %s: rc %d, %s" % (name, rc, err))
        if duplicate is None:
            rc, out, err = kit.tool_run("check", "-p", pkg, "--json")
            got = json.loads(out) if out.startswith("{") else {}
            present = [r["present"] for r in got.get("routes", [])]
            if (rc != code or got.get("ok") is not (code == 0) or
                    present != [e in content for e in entries] or
                    len(got.get("warnings", [])) != present.count(False)):
                fail("check --json, %s: rc %d, %s" % (name, rc, out))

    os.chmod(app, 0o600)
    rc, _, err = kit.tool_run("check", "-p", app)
    if rc == 0 or "readable by other users" not in err:
        fail("check of a package only its owner may read: rc %d, %s" % (rc, err))


def test_refusals(kit, base, app_pem, big_pem):
    def with_(change):
        cfg = copy.deepcopy(base)
        change(cfg)
        return cfg

    def drop(key):
        return lambda c: c.pop(key)

    def put(path, value):
        def change(c):
            target = c
            for step in path[:-1]:
                target = target[step]
            target[path[-1]] = value
        return change

    many = [{"key": "key%02d" % i, "secret": "secret-number-%02d" % i} for i in range(13)]
    cases = [
        ("no application key", with_(drop("appKeys")), "at least one application key"),
        ("empty application keys", with_(put(["appKeys"], [])), "at least one application key"),
        ("key without secret", with_(put(["appKeys", 0], {"key": "k"})), "secret: missing"),
        ("empty secret", with_(put(["appKeys", 0, "secret"], "")), "must not be empty"),
        ("empty ttid", with_(put(["ttid"], "")), "must not be empty"),
        ("empty extra value", with_(put(["extraData", "channel"], "")), "must not be empty"),
        ("zero byte in a value", with_(put(["mmpid"], "MMP\u0000x")), "0 byte"),
        ("zero byte in a secret", with_(put(["appKeys", 0, "secret"], "s\u0000s")), "0 byte"),
        ("number instead of text", with_(put(["ttid"], 600000)), "must be a text"),
        ("fourteen application keys",
         with_(put(["appKeys"], many + [{"key": "k", "secret": "s"}])), "at most 13"),
        ("more records than the table holds",
         with_(put(["appKeys"], many)), "the table holds 30"),
        ("pool overflow", with_(put(["extraData", "big"], "x" * 12000)), "pool"),
        ("payload over 14 chunks", with_(put(["extraData", "big"], "x" * 6000)),
         "at most 14 are read"),
        ("name longer than a lookup reads", with_(put(["extraData", "n" * 101], "v")),
         "at most 100"),
        ("name T", with_(put(["extraData", "T"], "v")), "reserved for the ttid"),
        ("name P", with_(put(["extraData", "P"], "v")), "reserved for the MMPid"),
        ("name QZ0", with_(put(["extraData", "QZ0"], "v")), "keys of application keys"),
        ("name QZ:", with_(put(["extraData", "QZ:"], "v")), "keys of application keys"),
        ("name AppSecret", with_(put(["extraData", "AppSecret"], "v")), "never serves"),
        ("name with '='", with_(put(["extraData", "a=b"], "v")), "'='"),
        ("empty name", with_(put(["extraData", ""], "v")), "empty name"),
        ("unknown member", with_(put(["appkeys"], [])), "unknown member \"appkeys\""),
        ("unknown member of a key", with_(put(["appKeys", 0, "secrt"], "x")),
         "unknown member \"secrt\""),
        ("duplicate name", json.dumps(base)[:-1] + ', "ttid": "again"}', "twice"),
        ("number beyond a double", json.dumps(base)[:-1] + ', "ttid": 1e400}',
         "beyond the range of a double"),
        ("not JSON", "{\"appKeys\": [", "not valid"),
        ("not UTF-8", b"", "not valid UTF-8"),
    ]
    for name, cfg, expected in cases:
        if isinstance(cfg, bytes):
            path = kit.path("bad.json")
            with open(path, "wb") as f:
                f.write(json.dumps(base).encode()[:-1] + b', "x": "\xff\xfe\xfd"}')
            os.chmod(path, 0o600)
        else:
            path = kit.config("bad.json", cfg)
        out_path = kit.path("refused.jpg")
        if os.path.exists(out_path):
            os.remove(out_path)
        rc, out, err = kit.tool_run("pack", "--development", "-c", path, "--cert", app_pem, "-o", out_path)
        if rc == 0 or expected not in err:
            fail("refusal %s: rc %d, stderr %r" % (name, rc, err))
        if os.path.exists(out_path) or os.path.exists(out_path + ".partial"):
            fail("refusal %s left an image behind" % name)
        kit.no_secret_in("refusal " + name, out, err)

    cfg = kit.config("app.json", base)
    rc, _, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", big_pem, "-o", kit.path("big.jpg"))
    if rc == 0 or "384" not in err:
        fail("a 4096-bit certificate is not refused: rc %d, %s" % (rc, err))
    rc, _, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", kit.path("missing.pem"),
                              "-o", kit.path("x.jpg"))
    if rc != 1 or "cannot read the certificate source %s: No such file or directory" % \
            kit.path("missing.pem") not in err:
        fail("a missing certificate: rc %d, %s" % (rc, err))
    # The key store itself instead of its certificate: keytool's export named.
    rc, _, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", kit.path("app.p12"),
                              "-o", kit.path("x.jpg"))
    if rc != 1 or "is a key store" not in err or "keytool -exportcert" not in err:
        fail("a PKCS #12 key store as --cert: rc %d, %s" % (rc, err))
    os.rename(kit.path("app.p12"), kit.path("app-store"))
    rc, _, err = kit.tool_run("inspect", "-i", kit.path("qz_11.jpg"), "--cert",
                              kit.path("app-store"))
    os.rename(kit.path("app-store"), kit.path("app.p12"))
    if rc != 1 or "is a key store" not in err:
        fail("a key store known by its content alone: rc %d, %s" % (rc, err))
    rc, _, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", cfg, "-o", kit.path("x.jpg"))
    if rc == 0:
        fail("a configuration file taken as a certificate is not refused")


def test_damaged_images(kit, image, app_pem):
    """inspect of damaged images reports, never crashes."""
    import random
    rng = random.Random(5)
    data = open(image, "rb").read()
    damaged = kit.path("damaged.jpg")
    for round_ in range(40):
        mutated = bytearray(data)
        if round_ % 4 == 0:
            mutated = mutated[:rng.randrange(len(mutated))]
        for _ in range(rng.randrange(1, 12)):
            if mutated:
                mutated[rng.randrange(len(mutated))] = rng.randrange(256)
        with open(damaged, "wb") as f:
            f.write(bytes(mutated))
        rc, out, err = kit.tool_run("inspect", "-i", damaged, "--cert", app_pem)
        if rc not in (0, 1) or "crashed" in err or "failed (exit" in err:
            fail("inspect of a damaged image: rc %d, %s" % (rc, err))
        kit.no_secret_in("inspect (damaged image)", out, err)


def test_warning_and_help(kit, base, app_pem):
    cfg = kit.config("shared.json", base, mode=0o644)
    rc, out, err = kit.tool_run("pack", "--development", "-c", cfg, "--cert", app_pem, "-o", kit.path("w.jpg"))
    if rc != 0 or "readable by other users" not in err:
        fail("no warning for a configuration readable by others: rc %d, %s" % (rc, err))
    kit.no_secret_in("pack (warning)", out, err)
    rc, out, _ = kit.tool_run("--help")
    for expected in ("pack", "inspect", "check", "SHA-1", "appKeys", "extraData"):
        if expected not in out:
            fail("--help does not mention %s" % expected)
    rc, _, err = kit.tool_run()
    if rc != 2 or "a command is required" not in err:
        fail("no subcommand: rc %d, %s" % (rc, err))


def main():
    tool, example = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="vraxeg-tool-test-")
    try:
        kit = Kit(tool, work)
        base = json.load(open(example, encoding="utf-8"))
        _, app_pem, app_der = kit.keypair("app", 2048)
        _, upload_pem, _ = kit.keypair("upload", 1024)
        _, big_pem, _ = kit.keypair("big", 4096)
        kit.config("app.json", base)
        app_pkg = kit.package("cert-source.apk", "app", {"res/raw/x": b"x"})

        image = test_pack_inspect(kit, base, app_pem, app_der, app_pkg, upload_pem)
        test_exact_values(kit, base, app_pem)
        test_check(kit, base, image, upload_pem)
        test_refusals(kit, base, app_pem, big_pem)
        test_damaged_images(kit, image, app_pem)
        test_warning_and_help(kit, base, app_pem)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("tool test: %s" % ("%d failures" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
