#!/usr/bin/env python3
"""DER reader and certificate objects against OpenSSL and the JDK tools.

Signature blocks are made at run time: by keytool + jarsigner over a small
zip (the .RSA entry of META-INF) and by openssl req -x509 + crl2pkcs7, with
RSA keys of 1024, 2048 and 4096 bits. The certificates found in each block,
the public-key bytes and the other fields must agree with openssl's view.

Usage: certificate_test.py <path of libVRAXeg-1.1.1.so>
"""
import base64
import ctypes
import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from vraxeg_lib import BB_P

JDK_BIN = os.path.join(os.environ.get("JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"), "bin")
KEYTOOL = os.path.join(JDK_BIN, "keytool")
JARSIGNER = os.path.join(JDK_BIN, "jarsigner")
PASSWORD = "crosscheck"
KEY_CACHE_LIMIT = 384  # the public-key cache refuses keys of this size or more


class DerHeader(ctypes.Structure):
    _fields_ = [("totalLength", ctypes.c_int32), ("headerLength", ctypes.c_int32),
                ("contentLength", ctypes.c_int32)]


def object_type(name, members):
    """A structure whose function members get types once it exists."""
    cls = type(name, (ctypes.Structure,), {})
    ptr = ctypes.POINTER(cls)
    cls._fields_ = [(n, t if isinstance(t, type) else t(ptr)) for n, t in members]
    return cls, ptr


def fn(result, *args):
    return lambda self: ctypes.CFUNCTYPE(result, self, *args)


Integer, INT_P = object_type("IntegerObject", [
    ("value", ctypes.c_int32), ("parse", ctypes.c_void_p), ("set", ctypes.c_void_p),
    ("get", fn(ctypes.c_int))])
Algorithm, ALG_P = object_type("AlgorithmObject", [
    ("value", BB_P), ("parseOid", ctypes.c_void_p), ("setBuffer", ctypes.c_void_p),
    ("setBytes", ctypes.c_void_p), ("get", fn(BB_P))])
Name, NAME_P = object_type("NameObject", [
    ("first", BB_P), ("second", BB_P), ("third", BB_P), ("parse", ctypes.c_void_p),
    ("getFirst", fn(BB_P)), ("getSecond", fn(BB_P)), ("getThird", fn(BB_P)),
    ("setThird", ctypes.c_void_p), ("setFirst", ctypes.c_void_p), ("setSecond", ctypes.c_void_p)])
Validity, VAL_P = object_type("ValidityObject", [
    ("notBefore", BB_P), ("notAfter", BB_P), ("parse", ctypes.c_void_p)])
KeyInfo, INFO_P = object_type("PublicKeyInfoObject", [
    ("algorithm", ALG_P), ("publicKey", BB_P), ("parse", ctypes.c_void_p)])
Tbs, TBS_P = object_type("TbsCertificateObject", [
    ("version", INT_P), ("serialNumber", ctypes.c_int32), ("signature", ALG_P),
    ("issuer", NAME_P), ("validity", VAL_P), ("subject", NAME_P),
    ("subjectPublicKeyInfo", INFO_P), ("parse", ctypes.c_void_p)])
Certificate, CERT_P = object_type("CertificateObject", [
    ("tbsCertificate", TBS_P), ("signatureAlgorithm", ALG_P), ("signature", BB_P),
    ("parse", ctypes.c_void_p), ("getPublicKeyInfo", fn(INFO_P)), ("getPublicKey", fn(BB_P))])


def load(path):
    lib = ctypes.CDLL(path)
    signatures = {
        "g_newByte": (BB_P, []),
        "g_freeByte": (None, [BB_P]),
        "_RSpa_a__": (BB_P, [BB_P]),
        "_D_E_VIdy_2j_nFo_": (ctypes.c_int, [BB_P, ctypes.c_int]),
        "_D_E_VIdy_2i_nFo_": (None, [BB_P, ctypes.POINTER(DerHeader)]),
        "_D_E_VIdy_2h_nFo_": (None, [BB_P, BB_P, ctypes.POINTER(DerHeader)]),
        "_t_o_X_D_s_": (CERT_P, [BB_P]),
        "_t_o_X_E_s_": (None, [ctypes.POINTER(CERT_P)]),
        "_t_o_X_H_s_": (INFO_P, [BB_P]),
        "_t_o_X_I_s_": (None, [ctypes.POINTER(INFO_P)]),
    }
    for name, (restype, argtypes) in signatures.items():
        getattr(lib, name).restype = restype
        getattr(lib, name).argtypes = argtypes
    return lib


def new_buffer(lib, data):
    bb = lib.g_newByte()
    bb.contents.append(bb, data, len(data))
    return bb


def take(lib, bb):
    """Bytes of a returned buffer, which is then released; None for null."""
    if not bb:
        return None
    data = ctypes.string_at(bb.contents.data, bb.contents.length)
    lib.g_freeByte(bb)
    return data


def held(bb):
    return ctypes.string_at(bb.contents.data, bb.contents.length) if bb else None


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw).stdout


def pem_body(text):
    lines = [ln for ln in text.decode().splitlines() if ln and not ln.startswith("-----")]
    return base64.b64decode("".join(lines))


# ---------- signature blocks ----------

def openssl_block(work, bits, serial, v3, string_mask):
    """(PKCS #7 blob, certificate DER) from openssl req -x509 + crl2pkcs7."""
    tag = "o%d" % bits
    cfg = os.path.join(work, tag + ".cnf")
    with open(cfg, "w") as f:
        f.write("[req]\ndistinguished_name = dn\nprompt = no\nstring_mask = %s\n" % string_mask)
        if v3:
            f.write("x509_extensions = ext\n[ext]\nbasicConstraints = CA:TRUE\n"
                    "subjectKeyIdentifier = hash\n")
        f.write("[dn]\nC = US\nST = Ohio\nL = Kent\nO = Acme\nOU = Unit\nCN = %s.test\n" % tag)
    key, pem = os.path.join(work, tag + ".key"), os.path.join(work, tag + ".pem")
    cmd = ["openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-keyout", key,
           "-out", pem, "-days", "30", "-config", cfg]
    if serial is not None:
        cmd += ["-set_serial", serial]
    run(*cmd)
    blob = run("openssl", "crl2pkcs7", "-nocrl", "-certfile", pem, "-outform", "DER")
    der = run("openssl", "x509", "-in", pem, "-outform", "DER")
    return blob, der


def jarsigner_block(work, bits):
    """(the META-INF .RSA entry, its certificate DER) from keytool + jarsigner."""
    tag = "k%d" % bits
    store, app = os.path.join(work, tag + ".p12"), os.path.join(work, tag + ".zip")
    run(KEYTOOL, "-genkeypair", "-keyalg", "RSA", "-keysize", str(bits), "-alias", tag,
        "-keystore", store, "-storetype", "PKCS12", "-storepass", PASSWORD, "-keypass", PASSWORD,
        "-dname", "CN=Signer %d, OU=Unit, O=Acme, L=Kent, ST=Ohio, C=US" % bits,
        "-validity", "30")
    with zipfile.ZipFile(app, "w") as z:
        z.writestr("res/drawable/qz_11.jpg", b"\xff\xd8 image bytes")
        z.writestr("classes.dex", b"dex\n035\0" + bytes(64))
    run(JARSIGNER, "-keystore", store, "-storepass", PASSWORD, "-sigalg", "SHA256withRSA",
        app, tag)
    with zipfile.ZipFile(app) as z:
        entries = [n for n in z.namelist() if n.startswith("META-INF/") and n.endswith(".RSA")]
        if len(entries) != 1:
            raise RuntimeError("no single .RSA entry: %r" % entries)
        blob = z.read(entries[0])
    pem = run("openssl", "pkcs7", "-inform", "DER", "-print_certs", input=blob)
    der = run("openssl", "x509", "-outform", "DER", input=pem)
    return blob, der


# ---------- openssl's view of a certificate ----------

LINE = re.compile(r"\s*(\d+):d=(\d+)\s+hl=\s*(\d+)\s+l=\s*(\d+)\s+(prim|cons):"
                  r"\s*(.*?)\s*(?::(.*))?$")


def asn1_elements(der):
    out = run("openssl", "asn1parse", "-inform", "DER", input=der).decode()
    elements = []
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            offset, depth, hl, length = (int(m.group(i)) for i in range(1, 5))
            elements.append({"offset": offset, "depth": depth, "hl": hl, "len": length,
                             "type": m.group(6).strip(), "value": (m.group(7) or "").strip()})
    return elements


def content_of(der, e):
    start = e["offset"] + e["hl"]
    return der[start:start + e["len"]]


def inside(elements, outer):
    end = outer["offset"] + outer["hl"] + outer["len"]
    return [e for e in elements if outer["offset"] < e["offset"] < end]


def expected_serial(der):
    value = int(run("openssl", "x509", "-inform", "DER", "-noout", "-serial",
                    input=der).decode().split("=", 1)[1], 16)
    length = value.bit_length() // 8 + 1  # a positive INTEGER's content bytes
    return -1 if length > 4 else value


def openssl_dates(der):
    out = run("openssl", "x509", "-inform", "DER", "-noout", "-startdate", "-enddate",
              input=der).decode()
    dates = dict(line.split("=", 1) for line in out.splitlines())
    fmt = "%b %d %H:%M:%S %Y GMT"
    return [datetime.datetime.strptime(re.sub(r"\s+", " ", dates[k]), fmt)
            for k in ("notBefore", "notAfter")]


def utc_time(text):
    return datetime.datetime.strptime(text.decode(), "%y%m%d%H%M%SZ")


def openssl_view(der):
    elements = asn1_elements(der)
    top = [e for e in elements if e["depth"] == 1]
    tbs_parts = [e for e in elements if e["depth"] == 2]
    sequences = [e for e in tbs_parts if e["type"] == "SEQUENCE"]
    algorithm, issuer, validity, subject, spki = sequences[:5]

    def printable(name):
        return [content_of(der, e) for e in inside(elements, name)
                if e["type"] == "PRINTABLESTRING"][:3]

    text = run("openssl", "x509", "-inform", "DER", "-noout", "-text", input=der).decode()
    version = int(re.search(r"Version: (\d+)", text).group(1)) - 1
    spki_pem = run("openssl", "x509", "-inform", "DER", "-noout", "-pubkey", input=der)
    return {
        "version": None if version == 0 else version,
        "serial": expected_serial(der),
        "signature_oid": content_of(der, inside(elements, algorithm)[0]),
        "issuer": printable(issuer),
        "subject": printable(subject),
        "validity": [content_of(der, e) for e in inside(elements, validity)],
        "spki": pem_body(spki_pem),
        "rsa_key": run("openssl", "rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER",
                       input=spki_pem),
        "spki_oid": content_of(der, [e for e in inside(elements, spki)
                                     if e["type"] == "OBJECT"][0]),
        "signature_algorithm": content_of(der, top[1]),
        "signature": content_of(der, top[2]),
    }


# ---------- the checks ----------

class Checker:
    def __init__(self):
        self.failures = 0
        self.checks = 0

    def eq(self, label, got, want):
        self.checks += 1
        if got != want:
            self.failures += 1
            show = lambda v: v.hex() if isinstance(v, bytes) else repr(v)
            print("FAIL %s:\n  got  %s\n  want %s" % (label, show(got), show(want)))


def name_strings(name):
    return [s for s in (held(name.first), held(name.second), held(name.third)) if s is not None]


def check_block(lib, ck, label, blob, der):
    want = openssl_view(der)
    blob_bb = new_buffer(lib, blob)
    certificates = lib._RSpa_a__(blob_bb)
    lib.g_freeByte(blob_bb)
    ck.eq(label + ": certificates of the block", held(certificates), der)
    if not certificates:
        return
    cert = lib._t_o_X_D_s_(certificates)
    lib.g_freeByte(certificates)  # the object holds its own copies
    c = cert.contents
    key = take(lib, c.getPublicKey(cert))
    ck.eq(label + ": key is the BIT STRING content", key, b"\0" + want["rsa_key"])
    ck.eq(label + ": SubjectPublicKeyInfo ends with it",
          want["spki"].endswith(key or b"-"), True)
    ck.eq(label + ": key fits the public-key cache", len(key or b"") < KEY_CACHE_LIMIT,
          len(want["rsa_key"]) + 1 < KEY_CACHE_LIMIT)

    tbs = c.tbsCertificate.contents
    ck.eq(label + ": version",
          tbs.version.contents.get(tbs.version) if tbs.version else None, want["version"])
    ck.eq(label + ": serialNumber", tbs.serialNumber, want["serial"])
    ck.eq(label + ": tbs signature oid", held(tbs.signature.contents.value), want["signature_oid"])
    ck.eq(label + ": issuer", name_strings(tbs.issuer.contents), want["issuer"])
    ck.eq(label + ": subject", name_strings(tbs.subject.contents), want["subject"])
    first = tbs.issuer.contents.getFirst(tbs.issuer)
    ck.eq(label + ": getFirst copies", take(lib, first), (want["issuer"] or [None])[0])
    validity = [held(tbs.validity.contents.notBefore), held(tbs.validity.contents.notAfter)]
    ck.eq(label + ": validity", validity, want["validity"])
    ck.eq(label + ": validity dates", [utc_time(v) for v in validity], openssl_dates(der))
    info = c.getPublicKeyInfo(cert).contents
    ck.eq(label + ": key algorithm oid", held(info.algorithm.contents.value), want["spki_oid"])
    ck.eq(label + ": signatureAlgorithm", held(c.signatureAlgorithm.contents.value),
          want["signature_algorithm"])
    ck.eq(label + ": signature", held(c.signature), want["signature"])
    lib._t_o_X_E_s_(ctypes.byref(cert))
    ck.eq(label + ": destructor clears the pointer", bool(cert), False)

    # The encoded key as the Java side hands it: outer SEQUENCE stripped in
    # place, then a PublicKeyInfoObject over the remainder.
    encoded = new_buffer(lib, want["spki"])
    header = DerHeader()
    ck.eq(label + ": SPKI is a SEQUENCE", lib._D_E_VIdy_2j_nFo_(encoded, 0x30), 0)
    lib._D_E_VIdy_2i_nFo_(encoded, ctypes.byref(header))
    lib._D_E_VIdy_2h_nFo_(encoded, encoded, ctypes.byref(header))
    info_p = lib._t_o_X_H_s_(encoded)
    ck.eq(label + ": publicKey from the encoded key", held(info_p.contents.publicKey),
          b"\0" + want["rsa_key"])
    lib._t_o_X_I_s_(ctypes.byref(info_p))
    lib.g_freeByte(encoded)
    return len(key or b"")


def main():
    lib = load(sys.argv[1])
    ck = Checker()
    work = tempfile.mkdtemp(prefix="certificate_test_")
    try:
        blocks = [
            ("openssl 1024 v1", openssl_block(work, 1024, "0x7f", False, "default")),
            ("openssl 2048 v3", openssl_block(work, 2048, "0x1234abcd", True, "utf8only")),
            ("openssl 4096 v3", openssl_block(work, 4096, None, True, "default")),
        ] + [("jarsigner %d" % bits, jarsigner_block(work, bits)) for bits in (1024, 2048, 4096)]
        sizes = []
        for label, (blob, der) in blocks:
            sizes.append("%s: %s bytes" % (label, check_block(lib, ck, label, blob, der)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("public keys: " + "; ".join(sizes))
    print("%d blocks, %d checks, %d failures" % (len(blocks), ck.checks, ck.failures))
    return 1 if ck.failures else 0


if __name__ == "__main__":
    sys.exit(main())
