#!/usr/bin/env python3
"""vraxeg-tool against packages signed the way Android's build tools sign.

The packages and what apksigner verified in each come from the manifest of
tests/packages/make_packages.py. For every case `check` must pass or refuse
as the manifest expects, name the signers apksigner names (by certificate
SHA-256), and `pack --cert PACKAGE` must take the key of the certificate
the kit binds to. Packages of our own add a SHA-512 and an RSA-PSS signer
(verified) and a DSA signer (refused, as EC is). Damaged copies (an entry, the central directory, a
signature, the public key, the v3 SDK range, the signing block's sizes and
magic, a proof-of-rotation lineage re-signed by its signer) must be
refused with their reason, never crash the tool.

Usage: signing_schemes_test.py <vraxeg-tool> <manifest.json> <apksigner> <keytool> <openssl>
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

failures = []
MAGIC = b"APK Sig Block 42"
V2, V3 = 0x7109871A, 0xF05368C0
LINEAGE = 0x3BA06F8C
PASSWORD = "schemetest"


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw).stdout


class Tool:
    def __init__(self, path, work, config):
        self.path, self.work, self.config = path, work, config

    def __call__(self, *args):
        p = subprocess.run([self.path] + list(args), capture_output=True, text=True,
                           errors="replace")
        return p.returncode, p.stdout, p.stderr

    def digest_of(self, cert):
        """The check digest `pack --cert cert` reports, or the error."""
        out = os.path.join(self.work, "digest.jpg")
        rc, stdout, stderr = self("pack", "--development", "-c", self.config, "--cert", cert, "-o", out, "--seed", "1")
        m = re.search(r"check digest ([0-9a-f]{40})", stdout)
        return (m.group(1) if rc == 0 and m else None), stderr


def openssl_key_digest(openssl, der):
    """SHA-1 of 0x00 + openssl's RSAPublicKey DER: the check record's value."""
    spki = run(openssl, "x509", "-inform", "DER", "-in", der, "-pubkey", "-noout")
    key = run(openssl, "rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER", input=spki)
    return hashlib.sha1(b"\0" + key).hexdigest()


def sha256_file(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


# ---- The signing block, read independently of the code under test.

def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def end_record(data):
    eocd = data.rfind(b"PK\x05\x06")
    return eocd, u32(data, eocd + 16), u32(data, eocd + 12)


def signing_block(data):
    """(block start, central directory offset) of the package's signing block."""
    _, cd, _ = end_record(data)
    assert data[cd - 16:cd] == MAGIC, "no signing block"
    size = struct.unpack_from("<Q", data, cd - 24)[0]
    return cd - size - 8, cd


def pairs(data):
    """id -> (offset of the pair's length field, value offset, value length)."""
    start, cd = signing_block(data)
    found, at = {}, start + 8
    while at < cd - 24:
        length = struct.unpack_from("<Q", data, at)[0]
        found[u32(data, at + 8)] = (at, at + 12, length - 4)
        at += 8 + length
    return found


def first_signer(data, scheme):
    """Offsets inside the first signer of a scheme block."""
    _, value, _ = pairs(data)[scheme]
    p = value + 4 + 4  # signers sequence length, first signer's length
    f = {"signer": p}
    f["signed_data"] = (p + 4, u32(data, p))
    p += 4 + u32(data, p)
    if scheme == V3:
        f["min_sdk"] = p
        p += 8
    sigs = p + 4  # the signatures sequence: first signature's length, algorithm, signature
    f["algorithm"] = u32(data, sigs + 4)
    f["signature"] = (sigs + 12, u32(data, sigs + 8))
    p += 4 + u32(data, p)
    f["public_key"] = (p + 4, u32(data, p))
    return f


def lineage_nodes(data, signed_data_offset):
    """The v3 signed data's lineage nodes: offsets of each node's signature."""
    p = signed_data_offset
    for _ in range(2):  # digests, certificates
        p += 4 + u32(data, p)
    p += 8  # min, max SDK
    end = p + 4 + u32(data, p)
    p += 4
    while p < end:
        length = u32(data, p)
        if u32(data, p + 4) == LINEAGE:
            q, nodes = p + 12, []  # past the attribute id and the lineage version
            while q < p + 4 + length:
                node_length = u32(data, q)
                r = q + 4
                r += 4 + u32(data, r)  # the node's signed data
                r += 8  # flags, signature algorithm
                nodes.append((r + 4, u32(data, r)))
                q += 4 + node_length
            return nodes
        p += 4 + length
    return []


def flip(data, at):
    data[at] ^= 0x5A


# ---- The cases.

def scheme_lines(stdout):
    return {int(v.replace(".", "")) for v in re.findall(r"signature scheme v([\d.]+): signer", stdout)}


def bound_sha(stdout):
    m = re.search(r"the library binds to .*certificate SHA-256 ([0-9a-f]{64})", stdout)
    return m.group(1) if m else None


def test_manifest_cases(tool, manifest, openssl):
    certs = manifest["certificates"]
    cert_sha = {name: sha256_file(path) for name, path in certs.items()}
    image = os.path.join(tool.work, "inspect.jpg")
    for name, case in sorted(manifest["packages"].items()):
        path, expect = case["path"], case["expect"]
        what = "case %s" % name
        if path.endswith(".aab"):
            continue
        rc, out, err = tool("check", "-p", path, "-c", manifest["config"])
        rc_pack, pack_out, pack_err = tool("pack", "--development", "-c", manifest["config"], "--cert", path,
                                           "-o", image)
        if expect == "ok":
            if rc != 0 or "OK:" not in out:
                fail("%s: check fails: %s" % (what, err))
                continue
            for signer in case["signers"]:
                if signer not in out:
                    fail("%s: check does not name apksigner's signer %s" % (what, signer))
            if scheme_lines(out) != {s for s in case["schemes"] if s != 1}:
                fail("%s: check verified schemes %s, apksigner %s"
                     % (what, sorted(scheme_lines(out)), case["schemes"]))
            if (1 in case["schemes"]) != ("v1 block META-INF/" in out):
                fail("%s: check's v1 report disagrees with apksigner" % what)
            if bound_sha(out) != cert_sha[case["bound"]]:
                fail("%s: check binds to %s, not to %s" % (what, bound_sha(out), case["bound"]))
            expected = openssl_key_digest(openssl, certs[case["bound"]])
            if rc_pack != 0 or ("check digest " + expected) not in pack_out:
                fail("%s: pack --cert PACKAGE is not packed for %s: %s"
                     % (what, case["bound"], pack_err))
            rc, _, err = tool("inspect", "-i", image, "--cert", certs[case["bound"]])
            if rc != 0:
                fail("%s: the image packed for the package does not open with %s: %s"
                     % (what, case["bound"], err))
            # A server command's --cert PACKAGE takes the same key.
            answers = [tool("sign", "-c", manifest["config"], "--cert", cert, "-m",
                            "getCheckSignatureNative", "--data", "text")
                       for cert in (path, certs[case["bound"]])]
            if answers[0][0] != 0 or answers[0][1] != answers[1][1]:
                fail("%s: sign --cert PACKAGE answers %s, with %s.der %s"
                     % (what, answers[0][1] + answers[0][2], case["bound"], answers[1][1]))
        else:
            message = {"resigned": "re-signed with another key while keeping the original v1 block",
                       "not-rsa": "the kit binds only to RSA signing keys"}[expect]
            for command, code, text in (("check", rc, err), ("pack --cert", rc_pack, pack_err)):
                if code != 1 or message not in text:
                    fail("%s: %s does not refuse it with %r: rc %d, %s"
                         % (what, command, message, code, text))
            if expect == "resigned":
                # The message names both certificates, as apksigner sees the signer.
                if case["signers"][0] not in err or cert_sha["original"] not in err:
                    fail("%s: the refusal does not name the v1 and the v2 certificate: %s"
                         % (what, err))

    # A certificate given directly: EC refused, RSA taken as it is.
    digest, err = tool.digest_of(certs["ec"])
    if digest is not None or "is EC: the kit binds only to RSA signing keys" not in err:
        fail("pack --cert ec.der is not refused: %s" % err)
    for name in ("original", "rotated", "distribution"):
        digest, err = tool.digest_of(certs[name])
        if digest != openssl_key_digest(openssl, certs[name]):
            fail("pack --cert %s.der: digest %s, openssl's %s (%s)"
                 % (name, digest, openssl_key_digest(openssl, certs[name]), err))


def test_signer_names(tool, manifest, apksigner):
    """The subject as apksigner prints it, for a plain and a rotated signer."""
    for name in ("v2-only", "rotated-no-v1"):
        path = manifest["packages"][name]["path"]
        text = run(apksigner, "verify", "--print-certs", "--min-sdk-version", "24", path).decode()
        dn = re.search(r"Signer #1 certificate DN: (.*)", text).group(1).strip()
        _, out, _ = tool("check", "-p", path)
        if ("verified (RSA PKCS#1 v1.5 with SHA-256): %s, certificate SHA-256" % dn) not in out:
            fail("check of %s does not name the signer %r as apksigner does:\n%s" % (name, dn, out))


def test_sdk_level(tool, manifest):
    """--sdk picks the signer: a v3 signer from SDK 24 is not the verified one on 23."""
    path = manifest["packages"]["v2-v3"]["path"]
    for args, expected in (((), "binds to the v3 signer"), (("--sdk", "23"), "binds to the v2 signer"),
                           (("--sdk", "24"), "binds to the v3 signer")):
        rc, out, err = tool("check", "-p", path, *args)
        if rc != 0 or expected not in out:
            fail("check %s: %r expected: rc %d, %s%s" % (" ".join(args), expected, rc, out, err))
    rc, _, err = tool("check", "-p", path, "--sdk", "0")
    if rc == 0:
        fail("check --sdk 0 is not refused")


def test_bundle_and_cert(tool, manifest):
    bundle = manifest["packages"]["bundle"]
    certs = manifest["certificates"]
    cases = [
        ("without --cert", (), 2, "App Bundle", "not for the upload key"),
        ("distribution", ("--cert", certs["distribution"], "-c", manifest["config"]), 0,
         "OK:", "base/assets/qz_11.jpg"),
        ("upload", ("--cert", certs["upload"]), 1, "another certificate", "upload key"),
        ("EC certificate", ("--cert", certs["ec"]), 1, "the kit binds only to RSA signing keys", ""),
    ]
    for name, args, code, first, second in cases:
        rc, out, err = tool("check", "-p", bundle["path"], *args)
        text = out + err
        if rc != code or first not in text or second not in text:
            fail("bundle check, %s: rc %d, %s%s" % (name, rc, out, err))
        if rc == 0 and bundle["signers"][0] not in out:
            fail("bundle check does not name its upload signer")
    rc, _, err = tool("pack", "--development", "-c", manifest["config"], "--cert", bundle["path"], "-o",
                      os.path.join(tool.work, "bundle.jpg"))
    if rc != 1 or "App Bundle" not in err:
        fail("pack --cert BUNDLE is not refused: rc %d, %s" % (rc, err))

    # check --cert on an APK: the image must decode for it, and another
    # signer is pointed out.
    apk = manifest["packages"]["v2-only"]["path"]
    for cert, code, warned in (("original", 0, False), ("distribution", 1, True)):
        rc, out, err = tool("check", "-p", apk, "--cert", certs[cert])
        if rc != code or warned != ("signed with another key than" in err):
            fail("check --cert %s of an APK: rc %d, %s%s" % (cert, rc, out, err))


def damaged_copies(base):
    """(name, bytes, expected message, whether pack --cert refuses it too)
    over copies of a v2+v3 package. Only a signing block that does not
    parse stops pack: the tool verifies signatures in check alone."""
    data = bytes(open(base, "rb").read())

    def copy(change):
        d = bytearray(data)
        change(d)
        return bytes(d)

    with zipfile.ZipFile(base) as z:
        local = z.getinfo("res/drawable/qz_11.jpg").header_offset
    entry_data = local + 30 + struct.unpack_from("<H", data, local + 26)[0] + \
        struct.unpack_from("<H", data, local + 28)[0]
    eocd, cd, _ = end_record(data)
    start, _ = signing_block(data)
    v2, v3 = first_signer(data, V2), first_signer(data, V3)
    v2_pair = pairs(data)[V2][0]
    # The block shortened by 40 bytes inside its first pair, the directory
    # and the end record moved up with their offset mended: the size fields
    # no longer frame it.
    cut = bytearray(data[:start + 20] + data[start + 60:])
    struct.pack_into("<I", cut, eocd - 40 + 16, cd - 40)
    return [
        ("a byte of an entry's data", copy(lambda d: flip(d, entry_data + 10)),
         "does not match the package", False),
        ("the central directory's modification time", copy(lambda d: flip(d, cd + 12)),
         "does not match the package", False),
        ("a byte of the v2 signature", copy(lambda d: flip(d, v2["signature"][0] + 20)),
         "does not verify", False),
        ("a byte of the v3 signed data", copy(lambda d: flip(d, v3["signed_data"][0] + 40)),
         "does not verify", False),
        ("a byte of the v2 public key",
         copy(lambda d: flip(d, v2["public_key"][0] + v2["public_key"][1] - 20)),
         "public key is not its certificate's", False),
        ("the v3 record's minimum SDK",
         copy(lambda d: struct.pack_into("<I", d, v3["min_sdk"], 23)),
         "is not the one it signed", False),
        ("the block's first size field",
         copy(lambda d: struct.pack_into("<Q", d, start, u32(d, start) + 8)),
         "signing block is damaged", True),
        ("the block's last size field",
         copy(lambda d: struct.pack_into("<Q", d, cd - 24, u32(d, cd - 24) - 8)),
         "signing block is damaged", True),
        ("a pair's length past the block",
         copy(lambda d: struct.pack_into("<Q", d, v2_pair, 1 << 20)),
         "signing block is damaged", True),
        ("the v2 signer's signed-data length",
         copy(lambda d: struct.pack_into("<I", d, v2["signer"], 0xFFFFFF)),
         "signing block is damaged", True),
        ("the block cut short", bytes(cut), "signing block is damaged", True),
        ("the magic", copy(lambda d: flip(d, cd - 3)),
         "no v2/v3 signing block and no signature block", True),
        ("the directory offset beyond the file",
         copy(lambda d: struct.pack_into("<I", d, eocd + 16, len(data) + 100)),
         "is not a readable zip", True),
        ("the file cut inside the block", data[:start + 100], "is not a readable zip", True),
    ]


class Signing:
    """Keys of our own and apksigner over a minimal package, for the cases
    the manifest's packages do not hold."""

    def __init__(self, work, keytool, apksigner, openssl):
        self.work, self.apksigner, self.openssl = work, apksigner, openssl
        self.keytool = keytool
        for alias, algorithm, bits in (("first", "RSA", 2048), ("second", "RSA", 2048),
                                       ("large", "RSA", 4096), ("dsa", "DSA", 2048)):
            run(keytool, "-genkeypair", "-keyalg", algorithm, "-keysize", str(bits), "-alias", alias,
                "-storetype", "PKCS12", "-keystore", self.path(alias + ".p12"),
                "-storepass", PASSWORD, "-keypass", PASSWORD,
                "-dname", "CN=%s, O=Scheme Test" % alias, "-validity", "30")
        self.unsigned = self.path("unsigned.apk")
        with zipfile.ZipFile(self.unsigned, "w") as z:
            z.writestr("AndroidManifest.xml", b"<manifest/>\n")
            z.writestr("classes.dex", b"dex\n035\0" + bytes(32))

    def path(self, name):
        return os.path.join(self.work, name)

    def ks(self, alias):
        return ["--ks", self.path(alias + ".p12"), "--ks-pass", "pass:" + PASSWORD]

    def sign(self, name, *args):
        out = self.path(name)
        run(self.apksigner, "sign", *args, "--min-sdk-version", "24", "--v1-signing-enabled",
            "false", "--out", out, self.unsigned)
        return out

    def certificate(self, alias):
        der = self.path(alias + ".der")
        run(self.keytool, "-exportcert", "-alias", alias, "-keystore", self.path(alias + ".p12"),
            "-storepass", PASSWORD, "-file", der)
        return der

    def private_key(self, alias):
        key = self.path(alias + ".key")
        if not os.path.exists(key):
            run(self.openssl, "pkcs12", "-in", self.path(alias + ".p12"), "-nocerts", "-nodes",
                "-passin", "pass:" + PASSWORD, "-out", key)
        return key

    def openssl_sign(self, alias, data, *options):
        return run(self.openssl, "dgst", "-sha256", *options, "-sign", self.private_key(alias),
                   input=bytes(data))


def damaged_lineage(tool, signing):
    """A rotated package whose lineage's second node has a damaged signature,
    its v3 signed data then signed again by the rotated key: the signer's
    signature verifies, the lineage does not."""
    lineage = signing.path("lineage")
    run(signing.apksigner, "rotate", "--out", lineage, "--old-signer", *signing.ks("first"),
        "--new-signer", *signing.ks("second"))
    signed = signing.sign("rotated.apk", *signing.ks("first"), "--next-signer",
                          *signing.ks("second"), "--lineage", lineage)

    # As signed, the lineage verifies (the package has no image, so check
    # fails later, at the image).
    _, out, err = tool("check", "-p", signed)
    if "lineage 2: CN=second, O=Scheme Test" not in out or "lineage" in err:
        fail("the lineage of a freshly rotated package is not reported as verified: %s%s"
             % (out, err))

    data = bytearray(open(signed, "rb").read())
    v3 = first_signer(data, V3)
    nodes = lineage_nodes(data, v3["signed_data"][0])
    if len(nodes) != 2 or v3["algorithm"] != 0x0103:
        fail("the rotated package has %d lineage nodes, algorithm %#x"
             % (len(nodes), v3["algorithm"]))
        return []
    flip(data, nodes[1][0] + 7)
    offset, length = v3["signed_data"]
    signature = signing.openssl_sign("second", data[offset:offset + length])
    at, size = v3["signature"]
    if len(signature) != size:
        fail("openssl's signature is %d bytes, the package's %d" % (len(signature), size))
        return []
    data[at:at + size] = signature
    return [("a lineage node's signature, the signer's signature made again", bytes(data),
             "the proof-of-rotation lineage does not verify", False)]


def test_other_algorithms(tool, signing):
    """SHA-512 (apksigner's choice for a 4096-bit key) and RSA-PSS, which
    apksigner never makes (and Debian's cannot verify, its JVM lacking
    SHA256withRSA/PSS): the v2 signer's algorithm changed to 0x0101 and its
    signed data signed again by openssl with the platform's parameters
    (MGF1 SHA-256, a 32-byte salt), then with a 20-byte salt, which the
    platform refuses."""
    large = signing.sign("large.apk", *signing.ks("large"), "--v3-signing-enabled", "false")
    rc, out, err = tool("check", "-p", large)
    if "verified (RSA PKCS#1 v1.5 with SHA-512): CN=large" not in out or \
            "refused by the key cache" not in err:
        fail("check of a 4096-bit v2 signer: rc %d, %s%s" % (rc, out, err))

    # A DSA signer, in a package and as a certificate.
    dsa = signing.sign("dsa.apk", *signing.ks("dsa"), "--v3-signing-enabled", "false")
    for command in (("check", "-p", dsa),
                    ("pack", "--development", "-c", tool.config, "--cert", dsa, "-o", signing.path("dsa.jpg")),
                    ("pack", "--development", "-c", tool.config, "--cert", signing.certificate("dsa"), "-o",
                     signing.path("dsa.jpg"))):
        rc, _, err = tool(*command)
        if rc != 1 or "is DSA" not in err or "the kit binds only to RSA signing keys" not in err:
            fail("%s of a DSA signer: rc %d, %s" % (" ".join(command[:2]), rc, err))

    plain = bytearray(open(signing.sign("plain.apk", *signing.ks("first"),
                                        "--v3-signing-enabled", "false"), "rb").read())
    v2 = first_signer(plain, V2)
    offset, length = v2["signed_data"]
    # The first digest's algorithm: past the digests' and the digest's lengths.
    if u32(plain, offset + 8) != 0x0103 or v2["algorithm"] != 0x0103:
        fail("apksigner signed with algorithm %#x" % v2["algorithm"])
        return
    struct.pack_into("<I", plain, offset + 8, 0x0101)
    struct.pack_into("<I", plain, v2["signature"][0] - 8, 0x0101)
    at, size = v2["signature"]
    for salt, verifies in ((32, True), (20, False)):
        data = bytearray(plain)
        data[at:at + size] = signing.openssl_sign(
            "first", data[offset:offset + length], "-sigopt", "rsa_padding_mode:pss",
            "-sigopt", "rsa_pss_saltlen:%d" % salt, "-sigopt", "rsa_mgf1_md:sha256")
        path = signing.path("pss.apk")
        with open(path, "wb") as f:
            f.write(data)
        rc, out, err = tool("check", "-p", path)
        ok = "verified (RSA-PSS with SHA-256): CN=first" in out
        if ok != verifies or (not verifies and "does not verify" not in err):
            fail("check of a PSS signature with a %d-byte salt: rc %d, %s%s" % (salt, rc, out, err))


def test_damaged(tool, manifest, signing):
    base = manifest["packages"]["v2-v3"]["path"]
    rows = damaged_copies(base) + damaged_lineage(tool, signing)
    path = os.path.join(tool.work, "damaged.apk")
    for name, data, expected, pack_refuses in rows:
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        rc, out, err = tool("check", "-p", path)
        if rc != 1 or expected not in err or "crashed" in err:
            fail("damaged package, %s: %r expected: rc %d, %s" % (name, expected, rc, err))
        rc, _, err = tool("pack", "--development", "-c", manifest["config"], "--cert", path, "-o",
                          os.path.join(tool.work, "damaged.jpg"))
        if rc not in (0, 1) or (pack_refuses and (rc != 1 or expected not in err)):
            fail("pack --cert of a damaged package, %s: rc %d, %s" % (name, rc, err))

    # The untouched package checks as it came: the rows test the damage,
    # not the copying.
    rc, _, err = tool("check", "-p", base)
    if rc != 0:
        fail("the undamaged base package fails: %s" % err)


def main():
    tool_path, manifest_path, apksigner, keytool, openssl = sys.argv[1:6]
    manifest = json.load(open(manifest_path))
    work = tempfile.mkdtemp(prefix="vraxeg-scheme-test-")
    try:
        tool = Tool(tool_path, work, manifest["config"])
        test_manifest_cases(tool, manifest, openssl)
        test_signer_names(tool, manifest, apksigner)
        test_sdk_level(tool, manifest)
        test_bundle_and_cert(tool, manifest)
        signing = Signing(work, keytool, apksigner, openssl)
        test_other_algorithms(tool, signing)
        test_damaged(tool, manifest, signing)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("signing schemes test: %s" % ("%d failures" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
