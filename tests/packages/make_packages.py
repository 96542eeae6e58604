#!/usr/bin/env python3
"""Makes the signed test packages and their manifest.

    make_packages.py --tool VRAXEG_TOOL --out DIR

Keys come from keytool, the image from `vraxeg-tool pack`, the zips from
zipfile, the signatures from apksigner (jarsigner for the attack's v1 block
and the bundle; add_v2_block.py for the attack's v2 block). apksigner
verify (keytool and jarsigner for the bundle, which apksigner does not
read) says what each package holds, and DIR/manifest.json records what it
said. A run whose inputs have not changed leaves everything as it is; keys
are made once and kept.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "kittest"
FORMAT = 1  # bump when the cases change in a way the inputs do not show

# The same configuration TestPackages.image writes for the JVM tests.
CONFIG = {
    "appKeys": [{"key": "21646297", "secret": "secret-of-key-zero"},
                {"key": "23015764", "secret": "secret-of-key-one=&"}],
    "ttid": "600000@kit_android_1.1.1",
    "mmpid": "MMP-TEST-0001",
    "extraData": {"channel": "store"},
}

KEYS = {
    "original": ["-keyalg", "RSA", "-keysize", "2048"],
    "other": ["-keyalg", "RSA", "-keysize", "2048"],
    "rotated": ["-keyalg", "RSA", "-keysize", "2048"],
    "ec": ["-keyalg", "EC", "-groupname", "secp256r1"],
    "upload": ["-keyalg", "RSA", "-keysize", "2048"],
    "distribution": ["-keyalg", "RSA", "-keysize", "2048"],
}

IMAGE = "res/drawable/qz_11.jpg"
ASSET = "assets/qz_11.jpg"
DEX = b"dex\n035\x00"
MANIFEST_XML = b"<manifest package=\"com.velmor.inittest\"/>\n"

# name -> how it is signed and what apksigner must then report:
#   sign: (key, next key or None, min SDK, v1, v2, v3) for apksigner, or
#         "attack" / "bundle";
#   schemes, signers (key names, in apksigner's order), bound, expect.
CASES = {
    "v1-only": dict(sign=("original", None, 21, True, False, False),
                    schemes=[1], signers=["original"], bound="original", expect="ok"),
    "v1-v2": dict(sign=("original", None, 21, True, True, False),
                  schemes=[1, 2], signers=["original"], bound="original", expect="ok"),
    "v2-only": dict(sign=("original", None, 24, False, True, False),
                    schemes=[2], signers=["original"], bound="original", expect="ok"),
    "v2-v3": dict(sign=("original", None, 24, False, True, True),
                  schemes=[2, 3], signers=["original"], bound="original", expect="ok"),
    "rotated": dict(sign=("original", "rotated", 21, True, True, True),
                    schemes=[1, 2, 3], signers=["rotated"], bound="original", expect="ok"),
    "rotated-no-v1": dict(sign=("original", "rotated", 24, False, True, True),
                          schemes=[2, 3], signers=["rotated"], bound="original", expect="ok"),
    "ec-v2": dict(sign=("ec", None, 24, False, True, False),
                  schemes=[2], signers=["ec"], bound=None, expect="not-rsa"),
    "resigned": dict(sign="attack", schemes=[2], signers=["other"], bound=None, expect="resigned"),
    "bundle": dict(sign="bundle", schemes=[1], signers=["upload"], bound="distribution", expect="ok"),
}


class Tools:
    def __init__(self, args):
        self.tool = os.path.abspath(args.tool)
        self.keytool = args.keytool
        self.jarsigner = args.jarsigner
        self.apksigner = args.apksigner
        self.openssl = args.openssl


def run(command, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, cwd=cwd, check=False)
    if result.returncode != 0:
        raise SystemExit("failed: " + " ".join(command) + "\n" + result.stdout + result.stderr)
    return result.stdout


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_if_changed(path, data, mode=None):
    if os.path.exists(path):
        with open(path, "rb") as f:
            if f.read() == data:
                return
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(tmp, mode)
    os.replace(tmp, path)


def make_key(tools, keys_dir, name):
    """The key's PKCS #12 store and DER certificate, made once."""
    store = os.path.join(keys_dir, name + ".p12")
    cert = os.path.join(keys_dir, name + ".der")
    if not (os.path.exists(store) and os.path.exists(cert)):
        for path in (store, cert):
            if os.path.exists(path):
                os.remove(path)
        run([tools.keytool, "-genkeypair", *KEYS[name], "-alias", name, "-storetype", "PKCS12",
             "-keystore", store, "-storepass", PASSWORD, "-keypass", PASSWORD,
             "-dname", "CN=" + name + ", O=Kit Test Packages", "-validity", "10000", "-noprompt"])
        run([tools.keytool, "-exportcert", "-alias", name, "-keystore", store,
             "-storepass", PASSWORD, "-file", cert])
    return store, cert


def write_zip(path, entries):
    """Images stored as an app's build stores them, the rest deflated; fixed times."""
    with zipfile.ZipFile(path + ".tmp", "w") as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if name.endswith(".jpg") else zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    os.replace(path + ".tmp", path)


def ks_args(keys, name):
    return ["--ks", keys[name][0], "--ks-key-alias", name, "--ks-pass", "pass:" + PASSWORD,
            "--key-pass", "pass:" + PASSWORD]


def verify(tools, path, min_sdk, max_sdk=None):
    """apksigner's verdict: (schemes verified, signer certificate SHA-256s)."""
    command = [tools.apksigner, "verify", "-v", "--print-certs", "--min-sdk-version", str(min_sdk)]
    if max_sdk is not None:
        command += ["--max-sdk-version", str(max_sdk)]
    out = run(command + [path])
    if not out.startswith("Verifies"):
        raise SystemExit("apksigner does not verify " + path + ":\n" + out)
    schemes = [int(s) for s, ok in re.findall(r"^Verified using v(\d+) scheme .*: (true|false)$", out, re.M)
               if ok == "true"]
    signers = re.findall(r"^Signer #\d+ certificate SHA-256 digest: ([0-9a-f]{64})$", out, re.M)
    return schemes, signers


def lineage(tools, path):
    out = run([tools.apksigner, "lineage", "--in", path, "--print-certs"])
    return re.findall(r"^Signer #\d+ in lineage certificate SHA-256 digest: ([0-9a-f]{64})$", out, re.M)


def jar_signers(tools, path):
    """The bundle's v1 signers as the JDK reads them (apksigner needs an AndroidManifest.xml)."""
    run([tools.jarsigner, "-verify", path])
    out = run([tools.keytool, "-printcert", "-jarfile", path])
    return [f.replace(":", "").lower() for f in re.findall(r"SHA256: ([0-9A-F:]+)", out)]


def sign_case(tools, work, keys, name, case, unsigned_apk, unsigned_aab, lineage_file):
    out = os.path.join(work, name + (".aab" if case["sign"] == "bundle" else ".apk"))
    tmp = out + ".part"
    if case["sign"] == "attack":
        shutil.copyfile(unsigned_apk, tmp + ".v1")
        run([tools.jarsigner, "-keystore", keys["original"][0], "-storepass", PASSWORD,
             tmp + ".v1", "original"])
        run([sys.executable, os.path.join(HERE, "add_v2_block.py"), "--openssl", tools.openssl,
             "--key", keys["other"][2], "--cert", keys["other"][1], tmp + ".v1", tmp])
        os.remove(tmp + ".v1")
        os.replace(tmp, out)
        schemes, signers = verify(tools, out, 24)
        return out, schemes, signers
    if case["sign"] == "bundle":
        shutil.copyfile(unsigned_aab, tmp)
        run([tools.jarsigner, "-keystore", keys["upload"][0], "-storepass", PASSWORD, tmp, "upload"])
        os.replace(tmp, out)
        return out, [1], jar_signers(tools, out)
    key, next_key, min_sdk, v1, v2, v3 = case["sign"]
    command = [tools.apksigner, "sign", *ks_args(keys, key)]
    if next_key is not None:
        command += ["--next-signer", *ks_args(keys, next_key), "--lineage", lineage_file]
    command += ["--min-sdk-version", str(min_sdk),
                "--v1-signing-enabled", str(v1).lower(), "--v2-signing-enabled", str(v2).lower(),
                "--v3-signing-enabled", str(v3).lower(), "--v4-signing-enabled", "false",
                "--out", tmp, unsigned_apk]
    run(command)
    os.replace(tmp, out)
    schemes, signers = verify(tools, out, min_sdk)
    if next_key is not None:
        # Below the rotation's SDK level the device verifies v1/v2, on the original key.
        old_schemes, old_signers = verify(tools, out, min_sdk, 27)
        if old_signers != [keys[key][3]] or 2 not in old_schemes:
            raise SystemExit(name + ": v1/v2 are not on " + key + ": " + repr((old_schemes, old_signers)))
        if lineage(tools, out) != [keys[key][3], keys[next_key][3]]:
            raise SystemExit(name + ": the lineage is not " + key + " -> " + next_key)
    return out, schemes, signers


def inputs_stamp(tools):
    h = hashlib.sha256()
    h.update(str(FORMAT).encode())
    for path in (os.path.abspath(__file__), os.path.join(HERE, "add_v2_block.py"), tools.tool):
        h.update(sha256_file(path).encode())
    return h.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="vraxeg-tool")
    parser.add_argument("--out", required=True, help="directory of the packages and manifest.json")
    java_bin = os.path.join(os.environ.get("JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"), "bin")
    parser.add_argument("--keytool", default=os.path.join(java_bin, "keytool"))
    parser.add_argument("--jarsigner", default=os.path.join(java_bin, "jarsigner"))
    parser.add_argument("--apksigner", default=shutil.which("apksigner") or "apksigner")
    parser.add_argument("--openssl", default=shutil.which("openssl") or "openssl")
    args = parser.parse_args()
    tools = Tools(args)

    out_dir = os.path.abspath(args.out)
    keys_dir = os.path.join(out_dir, "keys")
    os.makedirs(keys_dir, exist_ok=True)
    manifest_path = os.path.join(out_dir, "manifest.json")
    stamp_path = os.path.join(out_dir, "inputs.sha256")

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        made = dict(zip(KEYS, pool.map(lambda n: make_key(tools, keys_dir, n), KEYS)))
    stamp = inputs_stamp(tools)
    h = hashlib.sha256(stamp.encode())
    for name in KEYS:
        h.update(sha256_file(made[name][1]).encode())
    stamp = h.hexdigest()
    if os.path.exists(stamp_path) and os.path.exists(manifest_path):
        with open(stamp_path) as f, open(manifest_path) as m:
            previous = json.load(m)
            if f.read().strip() == stamp and all(
                    os.path.exists(p["path"]) for p in previous["packages"].values()):
                print("test packages up to date in", out_dir)
                return 0
    if os.path.exists(stamp_path):
        os.remove(stamp_path)

    # keys: name -> (store, DER certificate, PEM private key or None, certificate SHA-256)
    keys = {}
    for name, (store, cert) in made.items():
        keys[name] = (store, cert, None, sha256_file(cert))
    # What is derived from the keys is made again with the packages.
    other_key = os.path.join(out_dir, "other-key.pem")
    pem = run([tools.openssl, "pkcs12", "-in", keys["other"][0], "-nocerts", "-nodes",
               "-passin", "pass:" + PASSWORD])
    key_pem = subprocess.run([tools.openssl, "pkey"], input=pem, capture_output=True, text=True,
                             check=True).stdout
    write_if_changed(other_key, key_pem.encode(), 0o600)
    keys["other"] = keys["other"][:2] + (other_key,) + keys["other"][3:]

    config = os.path.join(out_dir, "config.json")
    write_if_changed(config, (json.dumps(CONFIG, indent=2) + "\n").encode(), 0o600)
    images = {}
    for name in ("original", "distribution"):
        images[name] = os.path.join(out_dir, "qz_11-" + name + ".jpg")
        run([tools.tool, "pack", "--development", "-c", config, "--cert", keys[name][1], "-o", images[name], "--seed", "11"])
        with open(images[name], "rb") as f:
            images[name] = f.read()

    unsigned_apk = os.path.join(out_dir, "unsigned.apk")
    write_zip(unsigned_apk, [("AndroidManifest.xml", MANIFEST_XML), ("classes.dex", DEX),
                             (IMAGE, images["original"]), (ASSET, images["original"])])
    unsigned_aab = os.path.join(out_dir, "unsigned.aab")
    write_zip(unsigned_aab, [("base/manifest/AndroidManifest.xml", MANIFEST_XML),
                             ("base/dex/classes.dex", DEX),
                             ("base/" + IMAGE, images["distribution"]), ("base/" + ASSET, images["distribution"])])
    lineage_file = os.path.join(out_dir, "original-to-rotated.lineage")
    run([tools.apksigner, "rotate", "--out", lineage_file,
         "--old-signer", *ks_args(keys, "original"), "--new-signer", *ks_args(keys, "rotated")])

    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        futures = {name: pool.submit(sign_case, tools, out_dir, keys, name, case, unsigned_apk,
                                     unsigned_aab, lineage_file)
                   for name, case in CASES.items()}
        signed = {name: f.result() for name, f in futures.items()}

    packages = {}
    for name, case in CASES.items():
        path, schemes, signers = signed[name]
        wanted = [keys[k][3] for k in case["signers"]]
        if schemes != case["schemes"] or signers != wanted:
            raise SystemExit("%s: the verifier reports schemes %s, signers %s; wanted %s, %s (%s)"
                             % (name, schemes, signers, case["schemes"], wanted, case["signers"]))
        packages[name] = {"path": path, "schemes": schemes, "signers": signers,
                          "bound": case["bound"], "expect": case["expect"]}
    manifest = {
        "config": config,
        "certificates": {name: keys[name][1] for name in KEYS},
        "packages": packages,
    }
    write_if_changed(manifest_path, (json.dumps(manifest, indent=2) + "\n").encode())
    write_if_changed(stamp_path, (stamp + "\n").encode())
    print("test packages written to", out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
