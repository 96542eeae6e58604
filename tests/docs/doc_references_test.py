#!/usr/bin/env python3
"""What a document names as its evidence exists, so that it cannot drift
from the tests: every `Suite.Case` is a GoogleTest case of tests/ (in the
file named before it, as in `store/x_test.cc: Suite.Case`), every
`tool_x`, `java_X` or `crosscheck_x` is a test of the build, every
`test_x` a test function of tests/, and every path of the tree exists.
Names holding a placeholder (`<case>`, `*`, `Suite.Case`) are patterns,
not names; a fuzz target's name is one of fuzz/.

Usage: doc_references_test.py SOURCE_DIR BUILD_DIR DOCUMENT...
"""
import os
import re
import subprocess
import sys


def sources_under(root, suffixes):
    for directory, _, files in os.walk(root):
        for name in files:
            if name.endswith(suffixes):
                yield os.path.join(directory, name)


def main():
    source, build, documents = sys.argv[1], sys.argv[2], sys.argv[3:]
    tests = os.path.join(source, "tests")
    gtest_cases = {}
    for path in sources_under(tests, (".cc",)):
        text = open(path, encoding="utf-8", errors="replace").read()
        for suite, case in re.findall(r"\bTEST(?:_F|_P)?\(\s*(\w+),\s*(\w+)\)", text):
            gtest_cases.setdefault((suite, case), set()).add(os.path.relpath(path, tests))
    functions = set()
    for path in sources_under(tests, (".py",)):
        functions.update(re.findall(r"^def (test_\w+)\(", open(path, encoding="utf-8").read(),
                                    re.M))
    listed = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True,
                            text=True).stdout
    ctest_names = set(re.findall(r"Test\s+#\d+: (\S+)", listed))

    failures = []
    for document in documents:
        text = open(document, encoding="utf-8").read()
        for number, line in enumerate(text.split("\n"), 1):
            for name in re.findall(r"`([^`\n]+)`", line):
                if re.search(r"[<*]|\bSuite\.Case\b", name):
                    continue
                where = "%s:%d: `%s`" % (os.path.basename(document), number, name)
                m = re.fullmatch(r"(?:([\w/]+\.cc): )?([A-Z]\w*)\.([A-Z]\w*)", name)
                if m:
                    files = gtest_cases.get((m.group(2), m.group(3)))
                    if not files:
                        failures.append(where + " is no test case of tests/")
                    elif m.group(1) and m.group(1) not in files:
                        failures.append(where + " is not in that file (it is in %s)" %
                                        ", ".join(sorted(files)))
                elif re.fullmatch(r"(tool|java|crosscheck|server|fuzz_seeds)_\w+", name):
                    fuzz_target = os.path.join(source, "fuzz", name + "_fuzz.cc")
                    if name not in ctest_names and not os.path.exists(fuzz_target):
                        failures.append(where + " is no test of the build")
                elif re.fullmatch(r"test_\w+", name):
                    if name not in functions:
                        failures.append(where + " is no test function of tests/")
                elif re.fullmatch(r"(src|tests|tools|include|java|fuzz|scripts|docs|server)"
                                  r"/[\w./-]+", name.split()[0]):
                    if not os.path.exists(os.path.join(source, name.split()[0])):
                        failures.append(where + " does not exist")
    for failure in failures:
        print("FAIL:", failure)
    print("%d documents read, %d names not found" % (len(documents), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
