#!/usr/bin/env python3
"""The tool refuses hostile inputs within bounded memory.

Packages that claim what they do not hold (an image entry inflating to
half a gigabyte, a signature block of 4 GB, one inflating past its claim, a
signing block size field of 4 GB), a sparse image of half a gigabyte and
token, envelope and stored-text files of a gigabyte (sparse: they take no
disk) go to check, inspect, pack and the open commands. Each must exit 1
with its reason, and the tool's peak resident size, as the kernel reports
it for the child, must stay far below what the claims would cost.

The packages come from tests/packages/hostile_packages.py over a zip that
keytool and jarsigner sign.

Usage: input_bounds_test.py <vraxeg-tool>
"""
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTILE = os.path.join(HERE, "..", "packages", "hostile_packages.py")
JDK_BIN = os.path.join(os.environ.get("JAVA_HOME", "/usr/lib/jvm/java-17-openjdk-amd64"), "bin")
PASSWORD = "boundstest"
PEAK_BOUND_KIB = 200 * 1024
BOMB = 512 << 20
HUGE_FILE = 1 << 30
FOUR_GB = 0xFFFFFFF0


def run(*args):
    subprocess.run(list(args), check=True, capture_output=True)


def run_measured(command, stdin_path=None):
    """(exit code, stderr, peak resident KiB) of one run of command."""
    with tempfile.TemporaryFile() as err, open(stdin_path or os.devnull, "rb") as stdin:
        p = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=err)
        # wait4 gives this child's own usage, which RUSAGE_CHILDREN does not.
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        return p.returncode, err.read().decode(errors="replace"), usage.ru_maxrss


def sparse(path, size, head=b""):
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
    return path


def main():
    tool = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        store = path("app.p12")
        run(os.path.join(JDK_BIN, "keytool"), "-genkeypair", "-keyalg", "RSA", "-keysize", "2048",
            "-alias", "app", "-storetype", "PKCS12", "-keystore", store, "-storepass", PASSWORD,
            "-keypass", PASSWORD, "-dname", "CN=app, O=Bounds Test", "-validity", "30")
        cert = path("app.der")
        run(os.path.join(JDK_BIN, "keytool"), "-exportcert", "-alias", "app", "-keystore", store,
            "-storepass", PASSWORD, "-file", cert)
        signed = path("signed.apk")
        with zipfile.ZipFile(signed, "w") as z:
            z.writestr("AndroidManifest.xml", b"<manifest/>")
            z.writestr("res/drawable/qz_11.jpg", b"PNG" + bytes(1021))
        run(os.path.join(JDK_BIN, "jarsigner"), "-keystore", store, "-storepass", PASSWORD,
            signed, "app")

        def hostile(name, *args):
            out = path(name)
            run(sys.executable, HOSTILE, args[0], signed, out, *args[1:])
            return out

        bomb = hostile("bomb.apk", "entry", "res/drawable/qz_11.jpg", "--inflate", str(BOMB))
        huge_block = hostile("huge_block.apk", "entry", "META-INF/APP.RSA", "--inflate", "2048",
                             "--claim", str(FOUR_GB))
        past_claim = hostile("past_claim.apk", "entry", "META-INF/APP.RSA", "--inflate",
                             str(1 << 20), "--claim", "2000")
        huge_signing = hostile("huge_signing.apk", "signing-block", "--size", str(4 << 30))
        image = sparse(path("qz_11.jpg"), BOMB, b"PNG")
        huge = sparse(path("huge.txt"), HUGE_FILE, b"abc")
        config = path("config.json")
        with open(config, "w") as f:
            f.write('{"appKeys": [{"key": "21646297", "secret": "s"}]}')
        os.chmod(config, 0o600)

        # --max-input raised above each format's cap, so that cap is what refuses.
        raised = ["--max-input", str(1 << 30)]
        open_token = raised + ["open-token", "--imei", "1", "--imsi", "2", "--key-text", "k",
                               "--suite", "AES128+ARCFOUR", "--cert", cert, "--app-key", "21646297"]
        open_envelope = ["open-envelope", "-k", path("no-key.pem"), "--a", "a", "--b", "b"]
        open_stored = raised + ["open-stored", "--imei", "1", "--imsi", "2", "--cert", cert]
        pack = ["pack", "--development", "-c", config, "-o", path("out.jpg"), "--cert"]
        image_too_large = "(code -117;"
        # (name, arguments, what stderr must hold, file for standard input)
        cases = [
            ("check, image entry bomb", ["check", "-p", bomb], image_too_large, None),
            ("inspect, sparse image", ["inspect", "-i", image, "--cert", cert], image_too_large,
             None),
            ("pack, signature block claims 4 GB", pack + [huge_block], "claims 4294967280 bytes",
             None),
            ("check, signature block claims 4 GB", ["check", "-p", huge_block],
             "claims 4294967280 bytes", None),
            ("pack, signature block inflates past its claim", pack + [past_claim],
             "inflates past the 2000 bytes", None),
            ("pack, signing block size field of 4 GB", pack + [huge_signing],
             "signing block is damaged", None),
            ("check, signing block size field of 4 GB", ["check", "-p", huge_signing],
             "signing block is damaged", None),
            ("open-token, 1 GiB token file", open_token + ["--token-file", huge],
             "--token-file %s is longer than 25165824 bytes" % huge, None),
            ("open-token, 1 GiB token on standard input", open_token + ["--token-file", "-"],
             "--token-file - is longer than 25165824 bytes", huge),
            ("open-envelope, 1 GiB envelope file", open_envelope + ["--envelope-file", huge],
             "is longer than 1048576 bytes", None),
            ("open-stored, 1 GiB stored-text file", open_stored + ["--text-file", huge],
             "is longer than 16777216 bytes", None),
        ]
        for name, args, reason, stdin in cases:
            rc, err, peak = run_measured([tool] + args, stdin)
            if rc != 1 or reason not in err:
                failures.append("%s: rc %d, %s" % (name, rc, err.strip()))
            if not 0 < peak < PEAK_BOUND_KIB:
                failures.append("%s: peak resident size %d KiB" % (name, peak))
            print("%-50s rc %d, peak %6d KiB" % (name, rc, peak))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
