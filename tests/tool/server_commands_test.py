#!/usr/bin/env python3
"""The tool's server-side commands end to end.

Tokens, envelopes, stored texts and signing outputs are made through the
library's own routines by make_inputs (tests/tool/make_inputs.cc); keys and
certificates by openssl. Every opened field is checked against what went
in, read here with Python's own parsing of the plain body; the signing
answers against hashlib and `openssl enc`. Every refusal must exit
non-zero with its reason.

Usage: server_commands_test.py <vraxeg-tool> <make_inputs> <development receiver key>
                               <development profile header>
"""
import base64
import ctypes
import ctypes.util
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "crosscheck"))
from vraxeg_lib import body_key  # noqa: E402

failures = []
passed = [0]


def check(ok, what):
    if ok:
        passed[0] += 1
    else:
        failures.append(what)
        print("FAIL:", what)
    return ok


def run(*args, data=None):
    return subprocess.run(list(args), input=data, check=True, capture_output=True).stdout


class Kit:
    def __init__(self, tool, maker, work):
        self.tool, self.maker, self.work = tool, maker, work
        self.props = self.path("build.prop")

    def path(self, name):
        return os.path.join(self.work, name)

    def tool_run(self, *args, stdin=None):
        p = subprocess.run([self.tool] + list(args), capture_output=True, text=True,
                           errors="replace", input=stdin)
        return p.returncode, p.stdout, p.stderr

    def make(self, what, **args):
        env = dict(os.environ, VRAXEG_SYSTEM_PROPERTIES=self.props)
        command = [self.maker, what] + ["%s=%s" % (k, v) for k, v in args.items()]
        p = subprocess.run(command, capture_output=True, env=env)
        if p.returncode != 0:
            raise RuntimeError("make_inputs %s: %s" % (what, p.stderr.decode(errors="replace")))
        return p.stdout.decode().splitlines()

    def certificate(self, name, bits):
        pem = self.path(name + ".pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-keyout",
            self.path(name + ".key"), "-out", pem, "-days", "30", "-subj", "/CN=" + name)
        spki = run("openssl", "x509", "-in", pem, "-pubkey", "-noout")
        der = run("openssl", "rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER", data=spki)
        return pem, b"\0" + der

    def config(self, name, content):
        path = self.path(name)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump(content, f)
        return path


# ---------- security body ----------

FIRST = ["AES128", "AES192", "AES256", "CAMELLIA128", "CAMELLIA192", "CAMELLIA256", "SEED",
         "SERPENT128", "SERPENT192", "SERPENT256", "TWOFISH128", "TWOFISH"]
SECOND = ["CAST5", "IDEA", "3DES", "DES", "BLOWFISH", "ARCFOUR"]
USAGE = ["userTimeSeconds", "userTimeMicroseconds", "systemTimeSeconds",
         "systemTimeMicroseconds", "maxResidentSetSize", "sharedMemorySize", "unsharedDataSize",
         "unsharedStackSize", "minorPageFaults", "majorPageFaults", "swaps", "blockInputs",
         "blockOutputs", "messagesSent", "messagesReceived", "signalsReceived",
         "voluntaryContextSwitches", "involuntaryContextSwitches"]
FIELDS = ["board", "brand", "device", "display_id", "incremental", "imei", "imsi", "empty", "mac",
          "manufacturer", "model", "product_name", "release", "sdk", "tags"]
PROPERTIES = {
    "board": "ro.product.board", "brand": "ro.product.brand", "device": "ro.product.device",
    "display_id": "ro.build.display.id", "incremental": "ro.build.version.incremental",
    "manufacturer": "ro.product.manufacturer", "model": "ro.product.model",
    "product_name": "ro.product.name", "release": "ro.build.version.release",
    "sdk": "ro.build.version.sdk", "tags": "ro.build.tags",
}
VALUES = {
    "board": "msm8998", "brand": "Velmor", "device": "cheetah", "display_id": "TQ3A.230901",
    "incremental": "10754064", "manufacturer": "Velmor Devices", "model": "Model \u00c9 5",
    "product_name": "cheetah_eu", "release": "13", "sdk": "33", "tags": "release-keys",
}
IMEI, IMSI, MAC = "356938035643809", "310150123456789", "02:00:00:44:55:66\n"


# libgcrypt's numbers and key lengths of the second-layer ciphers, as the
# body's second layer takes its key.
SECOND_GCRYPT = {"CAST5": (3, 16, 1), "IDEA": (1, 16, 1), "3DES": (2, 24, 1), "DES": (302, 8, 1),
                 "BLOWFISH": (4, 16, 1), "ARCFOUR": (301, 16, 4)}  # (algorithm, key, mode)
_gcrypt = []


def second_key_refused(material, suite, divisors, second):
    """libgcrypt's own word on the body key's second-layer part: True when it
    refuses the key (a weak DES, 3DES or Blowfish key). The seal then fails,
    and the app sends the version prefix alone."""
    if not _gcrypt:
        lib = ctypes.CDLL(ctypes.util.find_library("gcrypt"))
        lib.gcry_check_version.restype = ctypes.c_char_p
        lib.gcry_check_version(None)
        _gcrypt.append(lib)
    lib = _gcrypt[0]
    algorithm, length, mode = SECOND_GCRYPT[second]
    key = body_key(material, suite, divisors)[32:32 + length]
    handle = ctypes.c_void_p()
    if lib.gcry_cipher_open(ctypes.byref(handle), algorithm, mode, 0) != 0:
        raise RuntimeError("libgcrypt does not open %s" % second)
    refused = lib.gcry_cipher_setkey(handle, key, len(key)) != 0
    lib.gcry_cipher_close(handle)
    return refused


def row_divisors(profile):
    text = open(profile, encoding="utf-8").read()
    values = re.search(r"kRowDivisors\[8\]\s*=\s*\{([^}]*)\}", text).group(1)
    return [int(v, 0) for v in values.split(",")]


def parse_plain(plain, payload_length):
    """The plain body, split by Python: records, payload, property section."""
    usage = list(struct.unpack(">18I", plain[:72]))
    reserved = list(struct.unpack(">14I", plain[72:128]))
    available, total = struct.unpack(">ii", plain[128:136])
    volumes, media_reserved = list(plain[136:146]), list(plain[146:148])
    payload = plain[148:148 + payload_length]
    section = plain[148 + payload_length:]
    length = struct.unpack(">H", section[:2])[0]
    fields = section[2:].split(b"\0")
    return {"usage": usage, "reserved": reserved, "available": available, "total": total,
            "volumes": volumes, "mediaReserved": media_reserved, "payload": payload,
            "sectionLength": length == len(section) % 65536, "fields": fields[:-1],
            "tail": fields[-1]}


def body_matches(opened, plain, payload, what):
    p = parse_plain(plain, len(payload))
    ok = check(p["sectionLength"] and p["tail"] == b"" and len(p["fields"]) == 15,
               what + ": the plain body has its property section")
    ok &= check([opened["usage"][n] for n in USAGE] == p["usage"], what + ": usage record")
    ok &= check(opened["reserved"] == p["reserved"] == [0] * 14, what + ": reserved record")
    media = opened["media"]
    volumes = []
    for name in ("alarm", "call", "music", "ring", "system"):
        volumes += [media[name + "Volume"], media[name + "VolumeMax"]]
    ok &= check(media["availableInternalMemory"] == p["available"] and
                media["totalInternalMemory"] == p["total"] and volumes == p["volumes"] and
                media["reserved"] == p["mediaReserved"], what + ": media record")
    ok &= check(opened["payload"]["length"] == len(payload) and
                bytes.fromhex(opened["payload"]["hex"]) == payload, what + ": payload")
    try:
        text = payload.decode("utf-8")
        ok &= check(opened["payload"].get("text") == text, what + ": payload text")
    except UnicodeDecodeError:
        ok &= check("text" not in opened["payload"], what + ": no text for a binary payload")
    shown = [opened["properties"][f] for f in FIELDS]
    ok &= check(shown == [f.decode() for f in p["fields"]], what + ": properties as encoded")
    return ok


def test_tokens(kit, pem, key, other_pem, other_key, config, profile):
    with open(kit.props, "w", encoding="utf-8") as f:
        for field, name in PROPERTIES.items():
            f.write("%s=%s\n" % (name, VALUES[field]))
    payloads = [b"", bytes(range(256)), "a=1&b=2&c=\u20ac".encode(), b"p" * 3000]
    volumes = "0307010f020705070708"
    divisors = row_divisors(profile)
    opened_suites = refused_suites = 0
    for i, first in enumerate(FIRST):
        for j, second in enumerate(SECOND):
            suite = (1 << i) | ((1 << j) << 16)
            payload = payloads[(i + j) % len(payloads)]
            extra = {"ext_data": "named-extra-secret"} if (i + j) % 2 else {"app_key": "21646297"}
            out = kit.make("token", imei=IMEI, imsi=IMSI, mac=MAC, public_key_hex=key.hex(),
                           suite=hex(suite), key_text="body-key-\u00e9", prefix="2.4",
                           payload_hex=payload.hex(), available=2048 + i, total=-1,
                           volumes_hex=volumes, **extra)
            token, plain = out[0], bytes.fromhex(out[1])
            what = "token %s+%s" % (first, second)
            secret = (["--ext-data", extra["ext_data"]] if "ext_data" in extra
                      else ["--app-key", extra["app_key"]])
            suite_arg = "%s+%s" % (first, second) if (i + j) % 3 else "%#010x" % suite
            rc, stdout, err = kit.tool_run("open-token", "--token", token, "--imei", IMEI,
                                           "--imsi", IMSI, "--key-text", "body-key-\u00e9",
                                           "--suite", suite_arg, "--cert", pem, "--prefix", "2.4",
                                           *secret)
            # The certificate is new each run: now and then its key material
            # gives a weak second-layer key (about one run in a hundred for
            # 3DES, whose third part is then all zero).
            material = (IMEI + IMSI + "body-key-\u00e9").encode() + key + \
                secret[1].encode()
            if second_key_refused(material, suite, divisors, second):
                refused_suites += 1
                check(token == "2.4" and rc == 1 and "version prefix only" in err,
                      what + ": a weak second-layer key seals to the version prefix alone (%s, %s)"
                      % (token[:12], err.strip()))
                continue
            if not check(rc == 0, what + ": opens (%s)" % err.strip()):
                continue
            opened = json.loads(stdout)
            check(opened["versionPrefix"] == "2.4" and
                  opened["suite"] == {"value": "%#010x" % suite, "firstLayer": first,
                                      "secondLayer": second}, what + ": prefix and suite")
            props = opened["properties"]
            check(all(props[f] == VALUES[f] for f in VALUES) and props["imei"] == IMEI and
                  props["imsi"] == IMSI and props["mac"] == MAC and props["empty"] == "",
                  what + ": every property that went in")
            check(opened["media"]["availableInternalMemory"] == 2048 + i and
                  opened["media"]["totalInternalMemory"] == -1, what + ": memory figures")
            if body_matches(opened, plain, payload, what):
                opened_suites += 1
    check(opened_suites + refused_suites == len(FIRST) * len(SECOND),
          "every valid suite opens exactly")

    # A key text of one repeated byte over the blocks the key reads gives a
    # 3DES key libgcrypt refuses as weak (its last part all zero), whatever
    # this run's certificate: the app sends the version prefix alone, and
    # open-token says so; the same material opens under ARCFOUR.
    weak_suite, arcfour_suite = 0x00040001, 0x00200001
    weak_text = "w" * 500
    check(second_key_refused((IMEI + IMSI + weak_text).encode() + key + b"21646297", weak_suite,
                             divisors, "3DES"), "the model gives a weak 3DES key")
    for suite, sealed in ((weak_suite, False), (arcfour_suite, True)):
        out = kit.make("token", imei=IMEI, imsi=IMSI, mac=MAC, public_key_hex=key.hex(),
                       suite=hex(suite), key_text=weak_text, prefix="2.4", app_key="21646297")
        rc, stdout, err = kit.tool_run("open-token", "--token", out[0], "--imei", IMEI, "--imsi",
                                       IMSI, "--key-text", weak_text, "--suite", hex(suite),
                                       "--cert", pem, "--app-key", "21646297")
        if sealed:
            check(rc == 0 and len(out[0]) > 3,
                  "the weak 3DES key's material opens under ARCFOUR: %s" % err.strip())
        else:
            check(out[0] == "2.4" and rc == 1 and "version prefix only" in err and
                  "weak key" in err, "a weak 3DES key seals to the prefix alone (%s, %s)" % (out[0][:12],
                                                                          err.strip()))

    # One token for the error cases, its secret the application key of index 1.
    suite = 0x00200001
    out = kit.make("token", imei=IMEI, imsi=IMSI, mac=MAC, public_key_hex=key.hex(),
                   suite=hex(suite), key_text="kt-for-errors", prefix="1.1", app_key="23015764",
                   payload_hex=b"payload".hex())
    token = out[0]
    good = ["--imei", IMEI, "--imsi", IMSI, "--key-text", "kt-for-errors", "--suite",
            "AES128+ARCFOUR", "--cert", pem]
    rc, stdout, err = kit.tool_run("open-token", "--token", token, *good, "-c", config,
                                   "--index", "1")
    check(rc == 0 and json.loads(stdout)["payload"]["text"] == "payload",
          "the secret taken from the configuration by index: %s" % err.strip())
    token_file = kit.path("token.txt")
    with open(token_file, "w") as f:
        f.write(token + "\r\n")
    rc, _, err = kit.tool_run("open-token", "--token-file", token_file, *good,
                              "--app-key", "23015764")
    check(rc == 0, "a token file with its line end: %s" % err.strip())
    rc, _, err = kit.tool_run("open-token", "--token-file", "-", *good, "--app-key", "23015764",
                              stdin=token)
    check(rc == 0, "a token on standard input: %s" % err.strip())

    # Wrong material: the body key reads only a few sums of it, so some
    # wrong inputs derive the very key (recomputed here); those open, and a
    # wrong IMEI or IMSI is then caught by the body's own fields.
    right = (IMEI + IMSI + "kt-for-errors").encode() + key + b"23015764"
    material_cases = [
        ("other key text", {"--key-text": "kt-for-error"}, None,
         (IMEI + IMSI + "kt-for-error").encode() + key + b"23015764"),
        ("other certificate", {"--cert": other_pem}, None,
         (IMEI + IMSI + "kt-for-errors").encode() + other_key + b"23015764"),
        ("other application key", {}, ["--app-key", "21646297"],
         (IMEI + IMSI + "kt-for-errors").encode() + key + b"21646297"),
        ("index 0 of the configuration", {}, ["-c", config],
         (IMEI + IMSI + "kt-for-errors").encode() + key + b"21646297"),
        ("other IMSI", {"--imsi": "260011234567890"}, None,
         (IMEI + "260011234567890kt-for-errors").encode() + key + b"23015764"),
    ] + [("IMEI " + imei, {"--imei": imei}, None,
          (imei + IMSI + "kt-for-errors").encode() + key + b"23015764")
         for imei in ("356938035643800", "356938035643818", "956938035643809", "1")]
    closed = ("does not decrypt", "damaged", "does not split")
    for name, replace, secret, material in material_cases:
        args = list(good)
        for option, value in replace.items():
            args[args.index(option) + 1] = value
        rc, stdout, err = kit.tool_run("open-token", "--token", token, *args,
                                       *(secret or ["--app-key", "23015764"]))
        # AES128 takes key bytes 0 to 15, ARCFOUR bytes 32 to 47.
        used = lambda k: k[:16] + k[32:48]
        if used(body_key(material, suite, divisors)) != used(body_key(right, suite, divisors)):
            ok = rc == 1 and stdout == "" and any(e in err for e in closed)
        elif "--imei" in replace or "--imsi" in replace:
            ok = rc == 1 and "differs from the one given" in err
        else:
            ok = rc == 0
        check(ok, "open-token, %s: rc %d, %s" % (name, rc, err.strip()))

    flipped = token[:40] + ("A" if token[40] != "A" else "B") + token[41:]
    cases = [
        ("other suite", token, {"--suite": "AES256+ARCFOUR"}, [], closed),
        ("other second layer", token, {"--suite": "AES128+CAST5"}, [], ["size"]),
        ("damaged token", flipped, {}, [], closed),
        ("cut token", token[:-4], {}, [], ["size"]),
        ("not base64", token[:10] + "!" + token[11:], {}, [], ["base64"]),
        ("prefix only", "1.1", {}, [], ["version prefix only"]),
        ("too short", "1.", {}, [], ["too short"]),
        ("wrong prefix", token, {}, ["--prefix", "1.2"], ["expected \"1.2\""]),
        ("index beyond the configuration", token, {}, ["-c", config, "--index", "5"],
         ["no application key of index 5"]),
    ] + [(name, text, replace, extra, expected, 2) for name, text, replace, extra, expected in [
        # The command line itself is wrong: a usage error, nothing read.
        ("prefix of two characters", token, {}, ["--prefix", "12"], ["three characters"]),
        ("invalid suite", token, {"--suite": "0x00000001"}, [], ["does not name"]),
        ("unknown cipher name", token, {"--suite": "AES128+ROT13"}, [], ["no second-layer"]),
        ("suite that is no number", token, {"--suite": "12x"}, [], ["not a 32-bit number"]),
        ("empty key text", token, {"--key-text": ""}, [], ["must not be empty"]),
        ("no secret", token, {}, [None], ["exactly one of"]),
        ("two secrets", token, {}, [None, "--app-key", "a", "--ext-data", "b"],
         ["exactly one of"]),
        ("no --imei", token, {"--imei": None}, [], ["--imei is required"]),
    ]]
    for case in cases:
        name, text, replace, extra, expected = case[:5]
        code = case[5] if len(case) > 5 else 1
        args = list(good)
        for option, value in replace.items():
            at = args.index(option)
            args[at:at + 2] = [option, value] if value is not None else []
        if extra[:1] == [None]:
            extra = extra[1:]
        elif not any(e in ("--app-key", "-c") for e in extra):
            extra = ["--app-key", "23015764"] + extra
        rc, stdout, err = kit.tool_run("open-token", "--token", text, *args, *extra)
        check(rc == code and any(e in err for e in expected) and stdout == "",
              "open-token, %s: rc %d, %s" % (name, rc, err.strip()))

    # Identifiers over 31 bytes are recorded cut to 15, and the tool cuts alike.
    long_imei = "8" * 40
    out = kit.make("token", imei=long_imei, imsi=IMSI, public_key_hex=key.hex(), suite=hex(suite),
                   key_text="kt", app_key="23015764")
    rc, stdout, err = kit.tool_run("open-token", "--token", out[0], "--imei", long_imei,
                                   "--imsi", IMSI, "--key-text", "kt", "--suite", hex(suite),
                                   "--cert", pem, "--app-key", "23015764")
    check(rc == 0 and json.loads(stdout)["properties"]["imei"] == "8" * 15 and
          json.loads(stdout)["properties"]["imsi"] == IMSI[:15],
          "long identifiers are cut as the library records them: %s" % err.strip())

    # A property that is not UTF-8 comes out as hex.
    with open(kit.props, "wb") as f:
        f.write(b"ro.product.model=caf\xe9\n")
    out = kit.make("token", imei=IMEI, imsi=IMSI, public_key_hex=key.hex(), suite=hex(suite),
                   key_text="kt", app_key="23015764")
    rc, stdout, err = kit.tool_run("open-token", "--token", out[0], "--imei", IMEI, "--imsi",
                                   IMSI, "--key-text", "kt", "--suite", hex(suite), "--cert", pem,
                                   "--app-key", "23015764")
    check(rc == 0 and json.loads(stdout)["properties"]["model"] == {"hex": b"caf\xe9".hex()},
          "a property that is not UTF-8: %s" % err.strip())


# ---------- SafeExtend receiver ----------

def profile_key_text(profile):
    text = open(profile, encoding="utf-8").read()
    body = re.search(r"kSafeExtendReceiverKey\[\]\s*=\s*((?:\s*\"[^\"]*\")+);", text).group(1)
    return "".join(re.findall(r"\"([^\"]*)\"", body)).replace("\\n", "\n")


def test_receiver(kit, dev_key, profile):
    new_key = kit.path("receiver.pem")
    rc, stdout, err = kit.tool_run("receiver-keygen", "-o", new_key)
    check(rc == 0 and os.path.exists(new_key), "receiver-keygen: %s" % err.strip())
    check(os.stat(new_key).st_mode & 0o777 == 0o600, "the private key is for its owner alone")
    check(subprocess.run(["openssl", "rsa", "-in", new_key, "-check", "-noout"],
                         capture_output=True).returncode == 0, "openssl accepts the new key")
    modulus = run("openssl", "rsa", "-in", new_key, "-noout", "-modulus").decode()
    modulus = modulus.strip().split("=")[1].lower()
    text = stdout.rstrip("\n")
    check(len(text) == 263 and text == modulus + "\n010001" and len(modulus) == 256,
          "the key text is the new modulus and exponent")
    rc, stdout, _ = kit.tool_run("receiver-key", "-k", new_key)
    check(rc == 0 and stdout.rstrip("\n") == text, "receiver-key gives the same key text")
    before = open(new_key, "rb").read()
    rc, _, err = kit.tool_run("receiver-keygen", "-o", new_key)
    check(rc == 1 and "never replaces" in err and open(new_key, "rb").read() == before,
          "receiver-keygen keeps an existing key file")
    rc, again, _ = kit.tool_run("receiver-keygen", "-o", kit.path("second.pem"))
    check(rc == 0 and again.rstrip("\n") != text, "two new keys differ")

    rc, stdout, _ = kit.tool_run("receiver-key", "-k", dev_key)
    check(rc == 0 and stdout.rstrip("\n") == profile_key_text(profile),
          "the development key's text is the profile's")
    pkcs1 = kit.path("pkcs1.pem")
    with open(pkcs1, "wb") as f:
        f.write(run("openssl", "rsa", "-in", dev_key, "-traditional"))
    big = kit.path("big.pem")
    run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", big)
    locked = kit.path("locked.pem")
    run("openssl", "pkey", "-in", dev_key, "-aes-128-cbc", "-passout", "pass:x", "-out", locked)
    for name, path, expected in (("2048-bit key", big, "1024"), ("encrypted key", locked, "private-key"),
                                 ("not a key", kit.props, "private-key"),
                                 ("missing file", kit.path("none.pem"), "cannot read")):
        rc, _, err = kit.tool_run("receiver-key", "-k", path)
        check(rc == 1 and expected in err, "receiver-key, %s: %s" % (name, err.strip()))

    reports = [
        (b"\x00\x01\xfe\xff", "21646297", "MMP-0001", "a=1&b=2", 1766400000),
        (b"", "23015764", "", None, 5),
        (bytes(range(200)), "k", "MMP", "single", 1766400123),
        # 20 + 8 + 10 + 6 characters and four line feeds: 48 bytes, so the
        # report gets a 49th.
        (b"\x13" * 10, "abcdefgh", "MMP-01", None, 1766400000),
    ]
    a, b = "text-A \u00e4", "text-B"
    envelopes = []
    for data, app_key, mmpid, safe, when in reports:
        args = dict(app_key=app_key, mmpid=mmpid, data_hex=data.hex(), a=a, b=b, time=when)
        if safe is not None:
            args["safe_extend"] = safe
        envelope = kit.make("envelope", **args)[0]
        envelopes.append(envelope)
        lines = [data.hex(), app_key, str(when), mmpid] + (safe.split("&") if safe else [])
        while lines and lines[-1] == "":
            lines.pop()  # a report's empty last lines cannot be told from its padding
        what = "envelope of %d report bytes" % (len("\n".join(lines)) + 1)
        rc, stdout, err = kit.tool_run("open-envelope", "-k", dev_key, "--a", a, "--b", b,
                                       "--envelope", envelope)
        check(rc == 0 and stdout.split("\n")[:-1] == lines, what + ": %s" % err.strip())
        rc, stdout, err = kit.tool_run("open-envelope", "-k", dev_key, "--a", a, "--b", b,
                                       "--envelope", envelope, "--json")
        named = {"componentData": data.hex(), "appKey": app_key, "time": when,
                 "mmpid": mmpid or None, "extraLines": safe.split("&") if safe else [],
                 "lines": lines}
        check(rc == 0 and json.loads(stdout) == named, what + " as JSON: " + stdout)
    envelope = envelopes[2]  # three blocks
    rc, _, err = kit.tool_run("open-envelope", "-k", pkcs1, "--a", a, "--b", b, "--envelope",
                              envelope)
    check(rc == 0, "a PKCS #1 key opens as well: %s" % err.strip())
    envelope_file = kit.path("envelope.txt")
    with open(envelope_file, "w") as f:
        f.write(envelope + "\n")
    rc, _, err = kit.tool_run("open-envelope", "-k", dev_key, "--a", a, "--b", b,
                              "--envelope-file", envelope_file)
    check(rc == 0, "an envelope file: %s" % err.strip())

    raw = base64.b64decode(envelope)
    flipped = base64.b64encode(raw[:5] + bytes([raw[5] ^ 1]) + raw[6:]).decode()
    last_block = base64.b64encode(raw[:-1] + bytes([raw[-1] ^ 0x20])).decode()
    cases = [
        ("other text A", dev_key, "text-A", b, envelope, "no report"),
        ("other text B", dev_key, a, "text-b", envelope, "no report"),
        ("another receiver key", new_key, a, b, envelope, "not sealed for this private key"),
        ("a flipped bit", dev_key, a, b, flipped, "open"),
        ("a flipped bit in the last block", dev_key, a, b, last_block, "open"),
        ("a block missing", dev_key, a, b, base64.b64encode(raw[:-128]).decode(), "no report"),
        ("not whole blocks", dev_key, a, b, base64.b64encode(raw[:-1]).decode(), "128"),
        ("not base64", dev_key, a, b, "%%%" + envelope[3:], "base64"),
        ("empty", dev_key, a, b, "", "base64"),
    ]
    for name, key, ta, tb, text, expected in cases:
        rc, stdout, err = kit.tool_run("open-envelope", "-k", key, "--a", ta, "--b", tb,
                                       "--envelope", text)
        check(rc == 1 and expected in err and stdout == "",
              "open-envelope, %s: rc %d, %s" % (name, rc, err.strip()))
    rc, _, err = kit.tool_run("open-envelope", "-k", dev_key, "--a", a, "--b", b)
    check(rc == 2 and "exactly one of --envelope" in err,
          "open-envelope without an envelope: rc %d, %s" % (rc, err.strip()))


# ---------- dynamic store ----------

def test_stored(kit, pem, key, other_pem):
    values = [
        ("LString", "hello \u00e9 = & world", "String", "hello \u00e9 = & world",
         "hello \u00e9 = & world"),
        ("I", "-2147483648", "int", "-2147483648", "-2147483648"),
        ("I", "42", "int", "42", "42"),
        ("F", "3.25", "float", "3.250000", "3.25"),
        ("F", "-0.1", "float", "-0.100000", None),
        ("Z", "1", "boolean", "1", "true"),
        ("Z", "0", "boolean", "0", "false"),
        ("J", "1099511627776", "long", "1099511627776", "1099511627776"),
        ("J", "-9223372036854775808", "long", "-9223372036854775808", "-9223372036854775808"),
        ("[B", "00ff10ab", "byte[]", "00ff10ab", "00ff10ab"),
        ("[B", bytes(range(64)).hex(), "byte[]", bytes(range(64)).hex(), bytes(range(64)).hex()),
    ]
    last = None
    for tag, value, java, text, shown in values:
        stored = kit.make("stored", imei=IMEI, imsi=IMSI, public_key_hex=key.hex(), type=tag,
                          value=value)[0]
        last = stored
        what = "stored %s %s" % (java, value[:16])
        rc, stdout, err = kit.tool_run("open-stored", "--imei", IMEI, "--imsi", IMSI, "--cert", pem,
                                       "--text", stored, "--storage-key", "volume%" + tag)
        lines = stdout.split("\n")
        ok = check(rc == 0 and lines[0] == "key: volume" and lines[1] == "value text: " + text,
                   what + ": %s %s" % (stdout, err.strip()))
        if ok and shown is not None:
            check(lines[2] == "%s value: %s" % (java, shown), what + ": typed value " + lines[2])
        rc, stdout, _ = kit.tool_run("open-stored", "--imei", IMEI, "--imsi", IMSI, "--cert", pem,
                                     "--text", stored, "--type", java)
        check(rc == 0 and stdout.split("\n")[0] == "value text: " + text, what + " by --type")
        rc, stdout, _ = kit.tool_run("open-stored", "--imei", IMEI, "--imsi", IMSI, "--cert", pem,
                                     "--text", stored, "--storage-key", "volume%" + tag, "--json")
        got = json.loads(stdout) if rc == 0 else {}
        check(got.get("key") == "volume" and got.get("valueText") == text and
              got.get("type") == java and (shown is None or got.get("value") == shown),
              what + " as JSON: " + stdout)
    rc, stdout, _ = kit.tool_run("open-stored", "--imei", IMEI, "--imsi", IMSI, "--cert", pem,
                                 "--text", last)
    check(rc == 0 and stdout.split("\n")[:-1] == ["value text: " + bytes(range(64)).hex()],
          "without a type only the value text")

    # The library keeps the boolean text of another letter as it is; a get
    # then reports it.
    stored = kit.make("stored", imei=IMEI, imsi=IMSI, public_key_hex=key.hex(), type="LString",
                      value="yes")[0]
    rc, stdout, _ = kit.tool_run("open-stored", "--imei", IMEI, "--imsi", IMSI, "--cert", pem,
                                 "--text", stored, "--type", "Z")
    check(rc == 0 and "boolean value: <invalid boolean>" in stdout, "a boolean text of another "
          "letter: " + stdout)

    flipped = last[:8] + ("A" if last[8] != "A" else "B") + last[9:]
    cases = [
        ("other IMEI", ["--imei", "356938035643801"], last, "nothing decrypts"),
        ("other IMSI", ["--imsi", "310150123456780"], last, "nothing decrypts"),
        ("other certificate", ["--cert", other_pem], last, "nothing decrypts"),
        ("damaged text", [], flipped, "nothing decrypts"),
        ("not base64", [], "###", "base64"),
    ] + [case + (2,) for case in [
        ("empty IMEI", ["--imei", ""], last, "must not be empty"),
        ("storage key without a type", ["--storage-key", "volume"], last, "type tag"),
        ("storage key with an unknown tag", ["--storage-key", "volume%Q"], last, "type tag"),
        ("unknown type", ["--type", "double"], last, "none of"),
        ("type twice", ["--type", "int", "--storage-key", "v%I"], last, "not both"),
    ]]
    for case in cases:
        name, change, text, expected = case[:4]
        code = case[4] if len(case) > 4 else 1
        args = ["--imei", IMEI, "--imsi", IMSI, "--cert", pem]
        for i in range(0, len(change), 2):
            if change[i] in args:
                args[args.index(change[i]) + 1] = change[i + 1]
            else:
                args += change[i:i + 2]
        rc, stdout, err = kit.tool_run("open-stored", *args, "--text", text)
        # A damaged text, or one read under other device texts or another
        # certificate, may still pass the padding check by chance; then it
        # must not give the value back.
        chance = expected == "nothing decrypts" and rc == 0 and bytes(range(64)).hex() not in stdout
        check((rc == code and expected in err and stdout == "") or chance,
              "open-stored, %s: rc %d, %s" % (name, rc, err.strip()))


# ---------- signing verifier ----------

KEYS = [("21646297", "secret-of-key-zero"), ("23015764", "s3cr=t&one"), ("k2", "x\u00e9")]


def md5hex(b):
    return hashlib.md5(b).hexdigest()


def model(method, data, index, category=0, key_text=None):
    """Independent answers of the value cases (hashlib, openssl)."""
    key, secret = (v.encode() for v in KEYS[0 if index == -1 else index])
    if method == "getZubSignByte":
        return md5hex(secret + data + secret).upper().encode()
    if method == "getExternalSignByte" and category == 0:
        value = data.split(b"=", 1)[1] if b"=" in data else data
        return md5hex(value + secret).encode()
    if method == "getExternalSignByte" and category == 2:
        return hashlib.sha1(secret + data + secret).hexdigest().encode()
    if method == "getZubToken":
        return md5hex(key + md5hex(secret).encode() + data + key_text).encode()
    if method == "PutN":
        k = md5hex(secret)[:16].encode().hex()
        return base64.b64encode(run("openssl", "enc", "-aes-128-cbc", "-K", k, "-iv", k, data=data))
    return None


def test_signing(kit, pem, key):
    config = kit.config("signing.json", {"appKeys": [{"key": k, "secret": s} for k, s in KEYS]})
    image = kit.path("signing.jpg")
    rc, _, err = kit.tool_run("pack", "--development", "-c", config, "--cert", pem, "-o", image, "--seed", "9")
    if not check(rc == 0, "pack for the signing cases: %s" % err):
        return
    inputs = [b"", b"abc", bytes(range(256)), b"a=b=c&d", b"=&=&", b"x" * 3000,
              "\u00e9t\u00e9=1&k=v".encode()]
    calls = []  # (method, args for the tool, maker args)
    for index in (0, 1, 2, -1):
        for data in inputs:
            base = ["--data-hex", data.hex(), "--index", str(index)]
            mk = dict(data_hex=data.hex(), index=index)
            calls.append(("getZubSignByte", base, mk, model("getZubSignByte", data, index)))
            for category in (0, 1, 2):
                calls.append(("getExternalSignByte", base + ["--category", str(category)],
                              dict(mk, category=category),
                              model("getExternalSignByte", data, index, category)))
            calls.append(("getZubToken", base + ["--key-text", "tok&=1"],
                          dict(mk, key_text_hex=b"tok&=1".hex()),
                          model("getZubToken", data, index, key_text=b"tok&=1")))
            if data and b"\0" not in data:
                calls.append(("PutN", base, mk, model("PutN", data, index)))
        params = b"API=shop.a^V=1.0^IMEI=" + IMEI.encode() + b"^IMSI=" + IMSI.encode() + b"^TIME=17"
        for data in (b"", b"body=1&x=2", bytes(range(1, 200))):
            calls.append(("getSignNative", ["--parameters", params.decode(), "--data-hex",
                                            data.hex(), "--index", str(index)],
                          dict(parameters_hex=params.hex(), data_hex=data.hex(), index=index), None))
        for text in (b"12345", b"abc", b"-77", b"9" * 40):
            calls.append(("getCheckSignatureNative", ["--data", text.decode(), "--index",
                                                      str(index)],
                          dict(data_hex=text.hex(), index=index), None))
    sso = b"SSO=s1&DEV=d&TIME=99&IMEI=e&IMSI=i"
    calls.append(("getExternalSignByte", ["--data", sso.decode(), "--category", "1"],
                  dict(data_hex=sso.hex(), category=1),
                  md5hex(b"s1de" + b"i" + KEYS[0][1].encode() + b"99").encode()))
    calls.append(("getZubSignByte", ["--data", "x", "--ext-data", "23015764"],
                  dict(data_hex=b"x".hex(), ext_data="23015764"), model("getZubSignByte", b"x", 1)))

    batch = []
    for method, args, mk, expected in calls:
        what = "%s %s" % (method, " ".join(a[:24] for a in args))
        out = kit.make("sign", image=image, public_key_hex=key.hex(), method=method, **mk)[0]
        if not check(out.startswith("value "), what + ": the library signs (%s)" % out):
            continue
        library = bytes.fromhex(out[6:])
        if expected is not None:
            check(library == expected, what + ": the library agrees with the model")
        rc, stdout, err = kit.tool_run("sign", "-c", config, "--cert", pem, "-m", method, *args,
                                       "--raw")
        check(rc == 0 and stdout.encode("utf-8", "surrogateescape") == library + b"\n",
              what + ": sign gives the library's value (%s)" % err.strip())
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "--cert", pem, "-m", method, *args,
                                     "--expect-hex", library.hex())
        check(rc == 0 and stdout == "match\n", what + ": verify matches")
        wrong = bytes([library[0] ^ 1]) + library[1:]
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "--cert", pem, "-m", method, *args,
                                     "--expect", wrong.decode("latin-1"))
        check(rc == 1 and stdout == "mismatch\n", what + ": verify refuses another value")
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "--cert", pem, "-m", method, *args,
                                     "--expect", library.decode("latin-1")[:-1])
        check(rc == 1 and library.decode("latin-1")[:-1] not in stdout,
              what + ": a cut value mismatches and the answer is not shown")
        request = {"id": len(batch), "method": method}
        for i in range(0, len(args), 2):
            name = {"--data-hex": "data", "--data": "data", "--index": "index",
                    "--category": "category", "--key-text": "keyText",
                    "--parameters": "parameters", "--ext-data": "extData"}[args[i]]
            value = args[i + 1]
            if args[i] == "--data-hex":
                value = {"hex": value}
            elif name in ("index", "category"):
                value = int(value)
            request[name] = value
        batch.append((request, library))

    # The batch form: the same requests as JSON lines, answers and verdicts.
    lines = []
    for request, library in batch:
        lines.append(json.dumps(request))
        lines.append(json.dumps(dict(request, id="v%d" % request["id"],
                                     expect={"kind": "value", "hex": library.hex()})))
        lines.append(json.dumps(dict(request, id="w%d" % request["id"],
                                     expect={"kind": "value", "hex": library.hex() + "00"})))
    lines.insert(3, "this is not JSON")
    lines.insert(5, "")
    lines.insert(7, json.dumps({"id": "m", "method": "signEverything"}))
    lines.insert(9, json.dumps({"id": "u", "method": "PutN", "dat": "x"}))
    rc, stdout, err = kit.tool_run("serve", "-c", config, "--cert", pem,
                                   stdin="\n".join(lines) + "\n")
    replies = [json.loads(line) for line in stdout.splitlines()]
    check(rc == 0 and len(replies) == 3 * len(batch) + 3, "serve answers every line: %d" %
          len(replies))
    by_id = {}
    for reply in replies:
        by_id.setdefault(json.dumps(reply.get("id")), reply)
    for request, library in batch:
        i = request["id"]
        answer = by_id.get(json.dumps(i), {}).get("answer", {})
        check(answer.get("kind") == "value" and bytes.fromhex(answer["hex"]) == library,
              "serve answers request %d (%s)" % (i, request["method"]))
        check(by_id.get(json.dumps("v%d" % i), {}).get("match") is True, "serve verifies %d" % i)
        check(by_id.get(json.dumps("w%d" % i), {}).get("match") is False,
              "serve refuses a wrong output for %d" % i)
    check(any(r.get("error") == "not a JSON request" and "id" not in r for r in replies),
          "serve answers a line that is not JSON")
    check("no method" in by_id.get(json.dumps("m"), {}).get("error", ""),
          "serve refuses an unknown method")
    check("unknown member" in by_id.get(json.dumps("u"), {}).get("error", ""),
          "serve refuses an unknown member")

    # Malformed requests: one reply each, and the server keeps going.
    import random
    rng = random.Random(11)
    garbage = ['[1, 2]', '"text"', '{"method": 5}', '{"method": "PutN", "data": 5}',
               '{"method": "PutN", "index": "1"}', '{"method": "PutN", "index": 1e40}',
               '{"method": "PutN", "index": 99999999999}', '{"method": "PutN", "data": {"hex": "zz"}}',
               '{"method": "PutN", "data": {"hex": "abc"}}', '{"method": "PutN", "data": {"b64": "x"}}',
               '{"method": "PutN", "data": "x", "expect": "value"}',
               '{"method": "PutN", "data": "x", "expect": {"kind": "value"}}',
               '{"method": "PutN", "data": "x", "expect": {"kind": "maybe"}}',
               '{"method": "PutN", "data": "x", "expect": {"kind": "exception", "message": "x"}}',
               '{"method": "PutN", "data": "x", "expect": {"kind": "exception", "message": '
               '"functionName:a:errorCode:1:extraData:2:preserve:zz"}}',
               '{"id": {"nested": [1, {"a": null}]}, "method": "PutN", "data": "x"}', '{' * 300]
    for _ in range(150):
        line = list(json.dumps(batch[rng.randrange(len(batch))][0]))
        for _ in range(rng.randrange(1, 4)):
            at = rng.randrange(len(line))
            choice = rng.randrange(3)
            if choice == 0:
                line[at] = chr(rng.randrange(32, 127))
            elif choice == 1:
                del line[at]
            else:
                line.insert(at, rng.choice('{}[]":,0\\'))
        garbage.append("".join(line))
    garbage = [g for g in garbage if g.strip()]
    rc, stdout, err = kit.tool_run("serve", "-c", config, "--cert", pem,
                                   stdin="\n".join(garbage) + "\n")
    replies = stdout.splitlines()
    check(rc == 0 and len(replies) == len(garbage) and "AddressSanitizer" not in err,
          "serve answers %d malformed lines with %d replies (rc %d)" % (len(garbage), len(replies),
                                                                       rc))
    for line, reply in zip(garbage[:15] + garbage[16:17], replies[:15] + replies[16:17]):
        check("error" in json.loads(reply), "serve refuses %s: %s" % (line[:40], reply[:80]))
    nested = json.loads(replies[15]) if len(replies) > 15 else {}
    check(nested.get("id") == {"nested": [1, {"a": None}]} and "answer" in nested,
          "serve echoes any id")
    # Integers of 2^63 and more are out of range, not wrapped into it.
    huge = ['{"method": "PutN", "data": "x", "index": 18446744073709551615}',
            '{"method": "PutN", "data": "x", "category": 9223372036854775808}',
            '{"method": "PutN", "data": "x", "type": -9223372036854775809}']
    rc, stdout, _ = kit.tool_run("serve", "-c", config, stdin="\n".join(huge) + "\n")
    replies = [json.loads(r) for r in stdout.splitlines()]
    check(rc == 0 and len(replies) == 3 and
          all(r.get("error", "").endswith(("out of range", "must be an integer")) for r in replies),
          "serve refuses integers beyond 64 bits: %s" % replies)

    # Answers that are not values: exceptions and nulls, and their verdicts.
    exceptions = [
        ("getZubSignByte", [], "functionName:_XX_222_V_:errorCode:-2:extraData:0:preserve:0"),
        ("getZubSignByte", ["--data", "x", "--index", "3"],
         "functionName:_NS_Pb_0_:errorCode:-111:extraData:0:preserve:0"),
        ("getZubSignByte", ["--data", "x", "--ext-data", "no-such-key"],
         "functionName:_NS_Pb_0_:errorCode:-111:extraData:0:preserve:0"),
        ("getExternalSignByte", ["--data", "x", "--category", "3"],
         "functionName:getExternalSignNative:errorCode:-304:extraData:0:preserve:0"),
        ("getExternalSignByte", ["--data", "x", "--type", "1"],
         "functionName:getExternalSignNative:errorCode:-304:extraData:0:preserve:0"),
        ("getZubToken", ["--data", "x"],
         "functionName:_XX_221_V_:errorCode:-33:extraData:3:preserve:0"),
        ("getSignNative", ["--parameters", "API=a^V=1^IMEI=e"],
         "functionName:_XXYYYA_CO__________:errorCode:-2:extraData:3:preserve:0"),
    ]
    for method, args, message in exceptions:
        what = "%s %s" % (method, " ".join(args))
        rc, stdout, err = kit.tool_run("sign", "-c", config, "-m", method, *args)
        answer = json.loads(stdout) if rc == 0 else {}
        check(answer.get("kind") == "exception" and answer.get("message") == message,
              what + ": raises %s (%s %s)" % (message, stdout.strip(), err.strip()))
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "-m", method, *args,
                                     "--expect-exception", message)
        check(rc == 0 and stdout == "match\n", what + ": verify matches the exception")
        other = message.replace("preserve:0", "preserve:1")
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "-m", method, *args,
                                     "--expect-exception", other)
        check(rc == 1 and stdout == "mismatch\n", what + ": another exception mismatches")
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "-m", method, *args,
                                     "--expect", "0" * 32)
        check(rc == 1 and "answers an exception" in stdout, what + ": a value mismatches")
        rc, _, err = kit.tool_run("sign", "-c", config, "-m", method, *args, "--raw")
        check(rc == 1 and "answers with functionName" in err, what + ": --raw refuses")
    for method, args in (("GetN", ["--data", "not base64!"]), ("GetN", []), ("PutN", []),
                         ("PutN", ["--data", ""]), ("GetN", ["--data", "QUJD"])):
        what = "%s %s" % (method, " ".join(args))
        rc, stdout, _ = kit.tool_run("sign", "-c", config, "-m", method, *args)
        check(rc == 0 and json.loads(stdout) == {"kind": "null"}, what + ": null " + stdout)
        rc, stdout, _ = kit.tool_run("verify", "-c", config, "-m", method, *args, "--expect-null")
        check(rc == 0 and stdout == "match\n", what + ": verify matches null")
    ciphertext = model("PutN", b"round trip", 1).decode()
    rc, stdout, _ = kit.tool_run("sign", "-c", config, "-m", "GetN", "--data", ciphertext,
                                 "--index", "1", "--raw")
    check(rc == 0 and stdout == "round trip\n", "GetN decrypts what openssl encrypted")
    rc, stdout, _ = kit.tool_run("verify", "-c", config, "-m", "GetN", "--data", ciphertext,
                                 "--index", "1", "--expect", "round trip")
    check(rc == 0 and stdout == "match\n", "verify of a decryption")

    # (arguments, what stderr names, exit code): 2 for a command line that is
    # wrong in itself, 1 for an input the tool cannot use.
    refusals = [
        (["sign", "-c", config, "-m", "getCheckSignatureNative", "--data", "1"], "give --cert", 2),
        (["sign", "-c", config, "-m", "nosuch"], "no method", 2),
        (["sign", "-c", config, "-m", "PutN", "--data", "a", "--data-hex", "61"], "not both", 2),
        (["sign", "-c", config, "-m", "PutN", "--data-hex", "6"], "odd", 2),
        (["verify", "-c", config, "-m", "PutN", "--data", "a"], "exactly one of", 2),
        (["verify", "-c", config, "-m", "PutN", "--data", "a", "--expect-exception", "boom"],
         "not an exception message", 2),
        (["verify", "-c", config, "-m", "PutN", "--data", "a", "--expct", "x"],
         "unknown option --expct (did you mean --expect?)", 2),
        (["sign", "-c", kit.path("none.json"), "-m", "PutN"],
         "cannot read the configuration %s: No such file or directory" % kit.path("none.json"), 1),
    ]
    for args, expected, code in refusals:
        rc, _, err = kit.tool_run(*args)
        check(rc == code and expected in err,
              "%s: rc %d, %s" % (" ".join(args[:1] + args[3:]), rc, err.strip()))


def test_help(kit):
    rc, stdout, _ = kit.tool_run("--help")
    for command in ("open-token", "receiver-keygen", "receiver-key", "open-envelope",
                    "open-stored", "sign", "verify", "serve", "pack", "inspect", "check"):
        check(command in stdout, "--help lists " + command)
    for command, words in (("open-token", ["--suite", "AES128", "properties"]),
                           ("open-envelope", ["--a", "--b", "SafeExtend"]),
                           ("open-stored", ["--storage-key", "byte[]"]),
                           ("verify", ["--expect-hex", "--expect-null", "constant time"]),
                           ("serve", ["expect", "match"])):
        rc, stdout, _ = kit.tool_run(command, "--help")
        check(rc == 0 and all(w in stdout for w in words), command + " --help")


def main():
    tool, maker, dev_key, profile = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="vraxeg-server-test-")
    try:
        kit = Kit(tool, maker, work)
        pem, key = kit.certificate("app", 2048)
        other_pem, other_key = kit.certificate("other", 2048)
        config = kit.config("app.json", {"appKeys": [{"key": "21646297", "secret": "s0"},
                                                     {"key": "23015764", "secret": "s1"}]})
        test_tokens(kit, pem, key, other_pem, other_key, config, profile)
        test_receiver(kit, dev_key, profile)
        test_stored(kit, pem, key, other_pem)
        test_signing(kit, pem, key)
        test_help(kit)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("server commands: %d passed, %d failed" % (passed[0], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
