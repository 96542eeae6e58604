#!/usr/bin/env python3
"""The AAR assembly: its layout over stand-in libraries, and its refusals.

usage: aar_test.py ASSEMBLE_AAR_PY WORK_DIR --classes JAR --manifest XML
                   --rules PRO --keep XML --host-library SO
"""
import argparse
import os
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET
import zipfile

LIBRARY = "libVRAXeg-1.1.1.so"
TOOLS_NS = "{http://schemas.android.com/tools}"
ANDROID_NS = "{http://schemas.android.com/apk/res/android}"
ARGS = None


def stand_in(path, elf_class, machine, tag):
    """A file with the ELF header of a shared object for one machine, then tag."""
    ident = b"\x7fELF" + bytes([elf_class, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHI", 3, machine, 1)  # ET_DYN, e_machine, EV_CURRENT
    with open(path, "wb") as f:
        f.write(header + tag.encode())
    return path


class AarTest(unittest.TestCase):
    def setUp(self):
        self.work = os.path.join(ARGS.work, self.id().rsplit(".", 1)[-1])
        os.makedirs(self.work, exist_ok=True)
        self.out = os.path.join(self.work, "vraxeg-kit-1.1.1.aar")
        if os.path.exists(self.out):
            os.remove(self.out)
        self.libs = {
            "arm64-v8a": stand_in(os.path.join(self.work, "arm64.so"), 2, 183, "arm64-v8a"),
            "armeabi-v7a": stand_in(os.path.join(self.work, "arm.so"), 1, 40, "armeabi-v7a"),
            "x86": stand_in(os.path.join(self.work, "x86.so"), 1, 3, "x86"),
            "x86_64": stand_in(os.path.join(self.work, "x86_64.so"), 2, 62, "x86_64"),
        }

    def assemble(self, libs):
        command = [sys.executable, ARGS.script, "--out", self.out, "--classes", ARGS.classes,
                   "--manifest", ARGS.manifest, "--rules", ARGS.rules, "--keep", ARGS.keep]
        for abi, path in libs.items():
            command += ["--lib", f"{abi}={path}"]
        return subprocess.run(command, capture_output=True, text=True)

    def test_archive_holds_the_kit_and_one_library_per_abi(self):
        run = self.assemble(self.libs)
        self.assertEqual(0, run.returncode, run.stderr)
        with zipfile.ZipFile(self.out) as aar:
            self.assertIsNone(aar.testzip())
            expected = {
                "AndroidManifest.xml": ARGS.manifest,
                "classes.jar": ARGS.classes,
                "proguard.txt": ARGS.rules,
                "res/raw/keep.xml": ARGS.keep,
            }
            for abi, path in self.libs.items():
                expected[f"jni/{abi}/{LIBRARY}"] = path
            self.assertEqual(sorted(expected), sorted(aar.namelist()))
            for name, path in expected.items():
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), aar.read(name), name)

            manifest = ET.fromstring(aar.read("AndroidManifest.xml"))
            self.assertEqual("com.velmor.securityjni", manifest.get("package"))
            self.assertTrue(manifest.find("uses-sdk").get(ANDROID_NS + "minSdkVersion"))
            keep = ET.fromstring(aar.read("res/raw/keep.xml"))
            self.assertIn("@drawable/qz_11", keep.get(TOOLS_NS + "keep").split(","))

            # classes.jar is the kit alone, at the bytecode level Android's
            # toolchain takes, without the host stand-ins of android.*.
            with aar.open("classes.jar") as inner, zipfile.ZipFile(inner) as classes:
                names = [n for n in classes.namelist() if n.endswith(".class")]
                self.assertIn("com/velmor/securityjni/GlobalInit.class", names)
                for name in names:
                    self.assertTrue(name.startswith("com/velmor/security"), name)
                    data = classes.read(name)
                    self.assertEqual(b"\xca\xfe\xba\xbe", data[:4], name)
                    self.assertEqual(52, struct.unpack(">H", data[6:8])[0], name)

    def test_refuses_without_a_library_built_for_each_abi(self):
        not_elf = os.path.join(self.work, "notes.txt")
        with open(not_elf, "w") as f:
            f.write("not a library\n")
        big_endian = os.path.join(self.work, "be.so")
        with open(big_endian, "wb") as f:
            f.write(b"\x7fELF\x02\x02\x01" + bytes(9) + struct.pack(">HH", 3, 183) + bytes(4))
        cases = [
            # (name, ABI, its library or None for no --lib, words of the message)
            ("cache variable unset", "arm64-v8a", "", ["arm64-v8a", "VRAXEG_AAR_LIB_ARM64_V8A"]),
            ("not given at all", "x86", None, ["x86", "VRAXEG_AAR_LIB_X86"]),
            ("the host build in a 32-bit slot", "armeabi-v7a", ARGS.host_library,
             ["armeabi-v7a", "64-bit", "VRAXEG_AAR_LIB_ARMEABI_V7A"]),
            ("the host build in the x86 slot", "x86", ARGS.host_library, ["x86", "VRAXEG_AAR_LIB_X86"]),
            ("32-bit ARM in the arm64 slot", "arm64-v8a", self.libs["armeabi-v7a"],
             ["ARM (32-bit)", "not arm64-v8a"]),
            ("x86 in the x86_64 slot", "x86_64", self.libs["x86"], ["x86 (32-bit)", "not x86_64"]),
            ("big-endian AArch64", "arm64-v8a", big_endian, ["big-endian"]),
            ("no such file", "x86_64", os.path.join(self.work, "missing.so"),
             ["No such file", "VRAXEG_AAR_LIB_X86_64"]),
            ("not an ELF file", "arm64-v8a", not_elf, ["not an ELF shared object"]),
        ]
        for name, abi, path, words in cases:
            with self.subTest(name):
                # A good archive first: a refused run must not leave it behind.
                self.assertEqual(0, self.assemble(self.libs).returncode)
                libs = dict(self.libs)
                if path is None:
                    del libs[abi]
                else:
                    libs[abi] = path
                run = self.assemble(libs)
                self.assertEqual(1, run.returncode, run.stderr)
                self.assertIn("refusing to assemble vraxeg-kit-1.1.1.aar", run.stderr)
                for word in words:
                    self.assertIn(word, run.stderr)
                self.assertFalse(os.path.exists(self.out))
                self.assertFalse(os.path.exists(self.out + ".partial"))

    def test_unknown_abi_is_a_usage_error(self):
        libs = dict(self.libs)
        libs["mips"] = self.libs["x86"]
        run = self.assemble(libs)
        self.assertEqual(2, run.returncode, run.stderr)
        self.assertIn("--lib mips=", run.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("script")
    parser.add_argument("work")
    parser.add_argument("--classes", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--keep", required=True)
    parser.add_argument("--host-library", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
