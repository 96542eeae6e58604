#!/usr/bin/env python3
"""docs/error-codes.md is what `vraxeg-tool explain --reference` writes
from include/vraxeg/codes.h: the committed reference is never out of date.

Usage: error_codes_doc_test.py <vraxeg-tool> <docs/error-codes.md>
"""
import difflib
import subprocess
import sys


def main():
    tool, doc = sys.argv[1], sys.argv[2]
    made = subprocess.run([tool, "explain", "--reference"], check=True, capture_output=True,
                          text=True).stdout
    with open(doc, encoding="utf-8") as f:
        committed = f.read()
    if made == committed:
        print("%s is up to date" % doc)
        return 0
    sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), made.splitlines(True),
                                               doc, "vraxeg-tool explain --reference", n=1))
    print("\n%s is out of date with include/vraxeg/codes.h; regenerate it with\n"
          "  %s explain --reference > %s" % (doc, tool, doc))
    return 1


if __name__ == "__main__":
    sys.exit(main())
