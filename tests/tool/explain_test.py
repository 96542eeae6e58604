#!/usr/bin/env python3
"""vraxeg-tool explain over codes, tags and exception texts.

A table of cases (plain codes, a code shared by two tags, a status word,
exception texts with an extra that is itself a code, an entry tag, codes
and texts the library never writes), then every row of the VO_CODES table
of vraxeg/codes.h, read here by a parser of its own: explain must print
each row's name, meaning and action under its tag.

Usage: explain_test.py <vraxeg-tool> <include/vraxeg/codes.h>
"""
import re
import subprocess
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def explain(tool, *args):
    p = subprocess.run([tool, "explain"] + list(args), capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


# (arguments, exit code, texts the output holds, texts it must not hold)
CASES = [
    (["-120"], 0, ["code -120 VO_APP_CHECK_NO_PUBLIC_KEY\n", "  what to do: "], ["\nextra "]),
    (["functionName:AppSignatureCheck:errorCode:-120:extraData:-91:preserve:0"], 0,
     ["tag AppSignatureCheck: the application-signature check",
      "code -120 VO_APP_CHECK_NO_PUBLIC_KEY\n",
      "extra -91 VO_PACKAGE_RESIGNED\n  the package was re-signed"], []),
    (["java.lang.Exception: functionName:AppSignatureCheck:errorCode:-121:extraData:-111:"
      "preserve:0"], 0,
     ["code -121 VO_APP_CHECK_NO_RECORD\n", "extra -111 VO_NO_RECORD\n"], []),
    # No key and no code behind it: the extra 0 is no code.
    (["functionName:AppSignatureCheck:errorCode:-120:extraData:0:preserve:0"], 0,
     ["code -120 VO_APP_CHECK_NO_PUBLIC_KEY\n"], ["\nextra "]),
    # An extra that is a length, not a code.
    (["functionName:AppSignatureCheck:errorCode:-122:extraData:40:preserve:0"], 0,
     ["code -122 VO_APP_CHECK_MISMATCH\n"], ["\nextra "]),
    (["functionName:NativeDeEnTool:errorCode:-41:extraData:0:preserve:0"], 0,
     ["tag NativeDeEnTool: CImplUtilKQ.PutN and GetN\n", "code -41 VO_JAVA_BYTES_UNREADABLE\n"],
     []),
    # The replayed check result keeps the entry tag of __JIa__.
    (["functionName:T-__JIa:errorCode:-122:extraData:40:preserve:0"], 0,
     ["tag T-__JIa: the entry tag of __JIa__, EnsureInitialised", "VO_APP_CHECK_MISMATCH"], []),
    (["-15"], 0,
     ["code -15 VO_IMAGE_TRUNCATED (under _SPm__)\n",
      "code -15 VO_SIGNING_BLOCK_UNREADABLE (under _ZI_pf__)\n"], []),
    (["-15", "--tag", "_ZI_pf__"], 0, ["code -15 VO_SIGNING_BLOCK_UNREADABLE\n"],
     ["VO_IMAGE_TRUNCATED"]),
    (["functionName:FileOpenERR:errorCode:-25:extraData:2:preserve:-634191871"], 0,
     ["code -25 VO_IMAGE_FILE_UNREADABLE\n"], ["VO_IMAGE_ENTRY_MISSING"]),
    # A tag the table does not know leaves a shared code ambiguous.
    (["-25", "--tag", "NoSuchTag"], 0,
     ["tag NoSuchTag: none of the library's tags", "VO_IMAGE_ENTRY_MISSING",
      "VO_IMAGE_FILE_UNREADABLE"], []),
    (["3", "--tag", "ReflectGetCertParser"], 0,
     ["code 3: the status word of the Java steps that failed",
      "  1 VO_JAVA_NO_CLASS\n", "  2 VO_JAVA_NO_METHOD\n"], []),
    (["0", "--tag", "T-_NS_Pb"], 0, ["the entry tag of _NS_Pb_0_", "code 0: no failure"], []),
    (["7777"], 1, ["code 7777: none of the library's codes"], []),
    (["-3"], 1, ["code -3: none of the library's codes"], []),
]


def run_cases(tool):
    for args, rc, present, absent in CASES:
        code, out, err = explain(tool, *args)
        what = "explain " + " ".join(args)
        check(code == rc, "%s: exit %d, want %d (%s)" % (what, code, rc, err.strip()))
        for text in present:
            check(text in out, "%s: no %r in\n%s" % (what, text, out))
        for text in absent:
            check(text not in out, "%s: %r in\n%s" % (what, text, out))
    # What is given is no code or exception text at all: a usage error.
    for args in (["abc"], ["functionName:broken"], []):
        code, out, err = explain(tool, *args)
        check(code == 2 and "error:" in err,
              "explain %s must be refused: %d %r" % (args, code, err))


def c_strings(text):
    """The concatenation of the C string literals in text."""
    return "".join(bytes(s, "utf-8").decode("unicode_escape")
                   for s in re.findall(r'"((?:[^"\\]|\\.)*)"', text))


def table_rows(header):
    """(name, value, meaning, action) of every X row of VO_CODES."""
    source = open(header).read()
    block = source[source.index("#define VO_CODES(X)"):source.index("enum VoCode")]
    block = block.replace("\\\n", "\n")
    rows = []
    for m in re.finditer(r'X\((VO_\w+), (-?\d+),((?:\s*"(?:[^"\\]|\\.)*")+),'
                         r'((?:\s*"(?:[^"\\]|\\.)*")+)\)', block):
        rows.append((m.group(1), int(m.group(2)), c_strings(m.group(3)), c_strings(m.group(4))))
    tags = dict(re.findall(r"X\((VO_\w+), (k\w+Tag)\)", source))
    texts = dict(re.findall(r'X\((k\w+Tag), "([^"]*)"', source))
    return rows, {name: texts[tag] for name, tag in tags.items()}, block.count("  X(")


def run_table(tool, header):
    rows, tag_of, declared = table_rows(header)
    check(len(rows) == declared and len(rows) > 60,
          "parsed %d rows of %d in VO_CODES" % (len(rows), declared))
    for name, value, meaning, action in rows:
        args = [str(value)] + (["--tag", tag_of[name]] if name in tag_of else [])
        code, out, _ = explain(tool, *args)
        check(code == 0 and ("code %d %s\n" % (value, name)) in out and meaning in out and
              ("what to do: " + action) in out,
              "explain %s does not give %s:\n%s" % (" ".join(args), name, out))


def main():
    tool, header = sys.argv[1], sys.argv[2]
    run_cases(tool)
    run_table(tool, header)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("explain: every case and every row of VO_CODES")
    return 0


if __name__ == "__main__":
    sys.exit(main())
