#!/usr/bin/env python3
"""docs/server_example.c, compiled against libvraxeg-server, run on what an
app sends: a getZubSignByte signature computed here with hashlib, and a
security body, a SafeExtend envelope and a stored text made through the
library's own routines (make_inputs). Its output must name every field that
went in.

Usage: server_example_test.py <server_example> <make_inputs> <development receiver key>
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
from server_commands_test import IMEI, IMSI, MAC, PROPERTIES, VALUES, Kit  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def main():
    example, maker, receiver_key = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="vraxeg-server-example-")
    try:
        kit = Kit(None, maker, work)
        with open(kit.props, "w", encoding="utf-8") as f:
            for field, name in PROPERTIES.items():
                f.write("%s=%s\n" % (name, VALUES[field]))
        pem, key = kit.certificate("app", 2048)
        config = kit.config("app.json", {"appKeys": [{"key": "21646297", "secret": "s0"}]})
        data = "a=1&b=2&t=1766400000"
        signature = hashlib.md5(("s0" + data + "s0").encode()).hexdigest().upper()
        suite = 0x00200001  # AES128 + ARCFOUR: no weak second-layer keys
        token = kit.make("token", imei=IMEI, imsi=IMSI, mac=MAC, public_key_hex=key.hex(),
                         suite=hex(suite), key_text="body-key", prefix="2.4",
                         payload_hex=b"order=42".hex(), app_key="21646297")[0]
        a, b = "text-A", "text-B"
        envelope = kit.make("envelope", app_key="21646297", mmpid="MMP-0001",
                            data_hex=b"\x01\x02".hex(), a=a, b=b, time=1766400000,
                            safe_extend="x=1&y=2")[0]
        stored = kit.make("stored", imei=IMEI, imsi=IMSI, public_key_hex=key.hex(),
                          type="LString", value="hello \u00e9")[0]

        p = subprocess.run([example, config, pem, receiver_key, data, signature, token,
                            "body-key", str(suite), IMEI, IMSI, envelope, a, b, stored],
                           capture_output=True, text=True, timeout=120)
        out = p.stdout.splitlines()
        check(p.returncode == 0, "the example exits 0: %s %s" % (p.stdout, p.stderr))
        check("verify: VRAXEG_SERVER_OK (the method answers kind 0)" in out,
              "hashlib's signature matches")
        check("verify tampered: VRAXEG_SERVER_MISMATCH" in out, "a changed signature does not")
        check("expected: VRAXEG_SERVER_NOT_ENTITLED" in out,
              "no expected value without the flag")
        token_line = [line for line in out if line.startswith("token: ")]
        check(len(token_line) == 1 and token_line[0].startswith(
            "token: prefix 2.4, payload 8 bytes, agree 1"), "the token opens: %s" % token_line)
        fields = p.stdout  # the mac field ends in a line feed
        for name, value in list(VALUES.items()) + [("imei", IMEI), ("imsi", IMSI)]:
            check(", %s=%s" % (name, value) in fields, "token field %s" % name)
        lines = [line for line in out if line.startswith("envelope ")]
        check(lines == ["envelope 0: 0102", "envelope 1: 21646297", "envelope 2: 1766400000",
                        "envelope 3: MMP-0001", "envelope 4: x=1", "envelope 5: y=2"],
              "the envelope's report: %s" % lines)
        check("stored: hello \u00e9" in out, "the stored String")
        check("threads: 4 x 1000 verified, 0 wrong" in out, "four threads through one app")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("server example: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
