#!/usr/bin/env python3
"""The tool's limits on what it reads: serve's request lines (--max-line)
and every file or standard input of a command (--max-input).

A line over the limit is answered with an error and skipped, and serve
goes on with the next line; a file over the limit is refused by its size
before it is read, a pipe once the limit is passed. The peak memory of the
tool (ru_maxrss of the child) stays bounded for a 300 MB line or pipe and a
1 GiB (sparse) file.

Usage: input_limits_test.py <vraxeg-tool> <development receiver key>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

failures = []
passed = [0]

MIB = 1 << 20
DEFAULT_LINE = MIB
DEFAULT_INPUT = 16 * MIB
# The tool's own image and libraries take about 10 MB; a sanitizer build
# several times that (75 MB with the server library it maps beside its
# own code). Reading 300 MB whole would take far more.
PEAK_BOUND_KB = 200 * 1024  # generous: a sanitizer's shadow memory counts too


def check(ok, what):
    if ok:
        passed[0] += 1
    else:
        failures.append(what)
        print("FAIL:", what)
    return ok


def run(tool, *args, stdin=None):
    p = subprocess.run([tool] + list(args), input=stdin, capture_output=True)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


# Runs argv[2:] as a child and writes its ru_maxrss to the descriptor
# argv[1]. A child keeps the peak of the process it was forked from, so the
# tool is forked from this small process rather than from the test, whose
# own memory would count.
MEASURE = r"""
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
os.write(int(sys.argv[1]), b"%d" % usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def run_fed(tool, args, chunks):
    """Runs the tool with chunks written to its standard input one by one
    (never all in memory here); returns rc, stdout, stderr and the tool's
    peak RSS in KB."""
    err = tempfile.TemporaryFile()
    peak_r, peak_w = os.pipe()
    p = subprocess.Popen([sys.executable, "-c", MEASURE, str(peak_w), tool] + list(args),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                         pass_fds=(peak_w,))
    os.close(peak_w)
    try:
        for chunk in chunks:
            p.stdin.write(chunk)
        p.stdin.close()
    except BrokenPipeError:
        pass  # the tool refused the input and stopped reading
    out = p.stdout.read()
    p.wait()
    peak = os.read(peak_r, 64)
    os.close(peak_r)
    err.seek(0)
    return (p.returncode, out.decode(errors="replace"), err.read().decode(errors="replace"),
            int(peak or 0) or 1 << 40)


def request_of_length(ident, length):
    """A PutN request line of exactly length bytes."""
    head = '{"id": %d, "method": "PutN", "data": "' % ident
    tail = '"}'
    return head + "d" * (length - len(head) - len(tail)) + tail


def test_serve_lines(tool, config):
    good1 = json.dumps({"id": "a", "method": "getZubSignByte", "data": "a=1&b=2"})
    good2 = json.dumps({"id": "b", "method": "PutN", "data": "x", "index": 0})
    rc, stdout, err = run(tool, "serve", "-c", config, stdin=(good1 + "\n" + good2 + "\n").encode())
    expected = stdout.splitlines() if rc == 0 else []
    if not check(len(expected) == 2, "serve answers the two good lines alone: %s" % err.strip()):
        return

    # (what, serve options, the line between the good ones, its limit)
    chunk = 64 * 1024  # the reader's chunk: lines that end on and across its edges
    cases = [
        ("a 3 MiB line, default limit", [], "x" * (3 * MIB), DEFAULT_LINE),
        ("a JSON request one byte over the default", [],
         request_of_length(7, DEFAULT_LINE + 1), DEFAULT_LINE),
        ("a line one byte over --max-line 100", ["--max-line", "100"], "y" * 101, 100),
        ("a line of a chunk and one byte", ["--max-line", str(chunk)], "z" * (chunk + 1), chunk),
        ("a line of two chunks, CR LF", ["--max-line", str(chunk)], "w" * (2 * chunk) + "\r",
         chunk),
        ("a line over the limit with blank lines after it", ["--max-line", "100"],
         "v" * 101 + "\n\n", 100),
    ]
    for what, options, line, limit in cases:
        stdin = (good1 + "\n" + line + "\n" + good2 + "\n").encode()
        rc, stdout, err = run(tool, "serve", "-c", config, *options, stdin=stdin)
        replies = stdout.splitlines()
        ok = rc == 0 and len(replies) == 3 and replies[0] == expected[0] and \
            replies[2] == expected[1]
        error = json.loads(replies[1]).get("error", "") if len(replies) == 3 else ""
        check(ok and str(limit) in error and "--max-line" in error and "id" not in replies[1],
              "serve, %s: both good lines answered, the long one refused (rc %d, %s, %s)" %
              (what, rc, [r[:60] for r in replies], err.strip()))

    # The limit counts the bytes before the line feed: a request of exactly
    # the limit is answered, one of a byte more refused; a long last line
    # without a line feed too.
    for limit in (200, chunk - 1, chunk, DEFAULT_LINE):
        options = [] if limit == DEFAULT_LINE else ["--max-line", str(limit)]
        at, over = request_of_length(1, limit), request_of_length(2, limit + 1)
        rc, stdout, _ = run(tool, "serve", "-c", config, *options,
                            stdin=(at + "\n" + over + "\n" + at).encode())
        replies = [json.loads(r) for r in stdout.splitlines()]
        check(rc == 0 and len(replies) == 3 and replies[0].get("id") == 1 and
              "answer" in replies[0] and "error" in replies[1] and replies[2] == replies[0],
              "serve at the limit of %d bytes: %s" % (limit, [str(r)[:60] for r in replies]))
        rc, stdout, _ = run(tool, "serve", "-c", config, *options, stdin=over.encode())
        replies = stdout.splitlines()
        check(rc == 0 and len(replies) == 1 and "error" in json.loads(replies[0]),
              "serve, a last line over %d bytes without a line feed" % limit)

    for bad in ("0", "-1", "many"):
        rc, _, err = run(tool, "serve", "-c", config, "--max-line", bad, stdin=b"")
        check(rc != 0 and "--max-line" in err, "serve refuses --max-line %s: %s" % (bad, err))


def test_serve_peak(tool, config):
    # 300 MB in one line, then a good request.
    good = json.dumps({"id": 9, "method": "PutN", "data": "x"}).encode() + b"\n"
    piece = b"{" + b"q" * (MIB - 1)
    rc, stdout, err, peak = run_fed(tool, ["serve", "-c", config],
                                    [piece] * 300 + [b"\n", good])
    replies = stdout.splitlines()
    check(rc == 0 and len(replies) == 2 and "error" in json.loads(replies[0]) and
          json.loads(replies[1]).get("id") == 9,
          "serve refuses a 300 MB line and answers the next one (rc %d, %s, %s)" %
          (rc, [r[:60] for r in replies], err.strip()))
    check(peak < PEAK_BOUND_KB, "serve's peak memory over a 300 MB line: %d KB" % peak)


def test_files(tool, work, config, pem, receiver_key):
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.truncate(1 << 30)  # sparse: no disk, and nothing read if the size is checked
    identifiers = ["--imei", "356938035643809", "--imsi", "310150123456789"]
    # (what, arguments with BIG for the oversized file, how it is named; or
    # the refusal itself where the input's own format holds less)
    cases = [
        ("open-token --token-file", ["open-token", "--token-file", "BIG", *identifiers,
                                     "--key-text", "k", "--suite", "AES128+ARCFOUR", "--cert",
                                     pem, "--app-key", "21646297"], big),
        ("open-envelope --envelope-file", ["open-envelope", "-k", receiver_key, "--a", "a",
                                           "--b", "b", "--envelope-file", "BIG"],
         ("--envelope-file %s is longer than 1048576 bytes" % big,)),
        ("open-stored --text-file", ["open-stored", *identifiers, "--cert", pem, "--text-file",
                                     "BIG"], big),
        ("open-envelope -k", ["open-envelope", "-k", "BIG", "--a", "a", "--b", "b",
                              "--envelope", "AAAA"], big),
        ("receiver-key -k", ["receiver-key", "-k", "BIG"], big),
        ("sign -c", ["sign", "-c", "BIG", "-m", "PutN", "--data", "x"], "the configuration " + big),
        ("serve -c", ["serve", "-c", "BIG"], "the configuration " + big),
        ("sign --cert", ["sign", "-c", config, "--cert", "BIG", "-m", "getCheckSignatureNative",
                         "--data", "1"], "the certificate source " + big),
        ("pack -c", ["pack", "--development", "-c", "BIG", "--cert", pem, "-o",
                     os.path.join(work, "o.jpg")],
         "the configuration " + big),
    ]
    for what, args, name in cases:
        args = [big if a == "BIG" else a for a in args]
        rc, stdout, err, peak = run_fed(tool, args, [])
        expected = (name[0] if isinstance(name, tuple) else
                    "%s is %d bytes, over the limit of %d bytes" % (name, 1 << 30, DEFAULT_INPUT))
        check(rc == 1 and stdout == "" and expected in err and
              (isinstance(name, tuple) or "--max-input" in err),
              "%s refuses a 1 GiB file by its size: rc %d, %s" % (what, rc, err.strip()))
        check(peak < PEAK_BOUND_KB, "%s: peak memory %d KB" % (what, peak))

    # A pipe is cut off once it passes the limit.
    token_args = ["open-token", "--token-file", "-", *identifiers, "--key-text", "k", "--suite",
                  "AES128+ARCFOUR", "--cert", pem, "--app-key", "21646297"]
    rc, stdout, err, peak = run_fed(tool, token_args, [b"A" * MIB] * 300)
    check(rc == 1 and stdout == "" and
          "standard input holds more than %d bytes" % DEFAULT_INPUT in err,
          "open-token refuses 300 MB on standard input: rc %d, %s" % (rc, err.strip()))
    check(peak < PEAK_BOUND_KB, "open-token over a 300 MB pipe: peak memory %d KB" % peak)

    # --max-input, before or after the command: a file of exactly the limit
    # is read, one byte less refuses it.
    size = os.path.getsize(config)
    sign = ["sign", "-c", config, "-m", "PutN", "--data", "x"]
    for args in (["--max-input", str(size)] + sign, sign + ["--max-input", str(size)]):
        rc, stdout, err = run(tool, *args)
        check(rc == 0 and json.loads(stdout).get("kind") == "value",
              "a configuration of exactly --max-input bytes is read: %s" % err.strip())
    for args in (["--max-input", str(size - 1)] + sign, sign + ["--max-input", str(size - 1)]):
        rc, _, err = run(tool, *args)
        check(rc == 1 and "is %d bytes, over the limit of %d bytes" % (size, size - 1) in err,
              "a configuration a byte over --max-input is refused: %s" % err.strip())
    for stdin, ok in ((b"A" * 64, True), (b"A" * 65, False)):
        rc, _, err = run(tool, "--max-input", "64", *token_args, stdin=stdin)
        refused = "standard input holds more than 64 bytes" in err
        check(rc == 1 and refused != ok,
              "--max-input 64, %d bytes on standard input: %s" % (len(stdin), err.strip()))
    rc, _, err = run(tool, "--max-input", "0", *sign)
    check(rc != 0 and "--max-input" in err, "--max-input 0 is refused: %s" % err.strip())
    rc, stdout, _ = run(tool, "--help")
    check(rc == 0 and "--max-input" in stdout, "--help names --max-input")
    rc, stdout, _ = run(tool, "serve", "--help")
    check(rc == 0 and "--max-line" in stdout and "1048576" in stdout,
          "serve --help names --max-line and its default")


def main():
    tool, receiver_key = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="vraxeg-limits-test-")
    try:
        config = os.path.join(work, "app.json")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            json.dump({"appKeys": [{"key": "21646297", "secret": "s0"}]}, f)
        pem = os.path.join(work, "app.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(work, "app.key"), "-out", pem, "-days", "30", "-subj",
                        "/CN=limits"], check=True, capture_output=True)
        test_serve_lines(tool, config)
        test_serve_peak(tool, config)
        test_files(tool, work, config, pem, receiver_key)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("input limits: %d passed, %d failed" % (passed[0], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
