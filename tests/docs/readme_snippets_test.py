#!/usr/bin/env python3
"""Every code block of README.md is exercised: each is marked, on the line
before its fence, with <!-- snippet: KIND -->, and an unmarked block fails.

  run    runs in bash, in a fresh copy of a work directory that holds what
         the README's reader has (release.p12 whose alias is release, its
         certificate, ~/secure/myapp.json, a signed app-release.apk and an
         App Bundle with their images, a token, an envelope, a request and
         its signature), with vraxeg-tool on the PATH; it must exit 0, and
         "# ..." lines after its last command are its output ("..." and
         "<...>" stand for any text). vraxeg-server is on the PATH too,
         and its port 8080 becomes a free one.
  java   compiles with javac against the kit's jar and the host stand-ins,
         inside a method whose parameters are the names the README gives
         the reader (app, global, body, imei, imsi, androidId), those the
         block declares itself left out.
  c      compiles as a program, runs against the built library and prints
         what its printf line's comment says.
  build  build and test instructions, which are not run here (they build
         or run the whole tree): every preset they name exists, every
         target is one of the build's, every ctest selection lists tests,
         every path of the tree or the build exists, every option given to
         one of scripts/ is one it reads, every test class and method given
         to run-kit-test.sh exists.
  gradle an app's Gradle script: no Gradle here, so it is not run; the
         kit's archive and tool it names must be the ones this tree makes.
  text   not code (a diagram).

Usage: readme_snippets_test.py README SOURCE_DIR BUILD_DIR TOOL MAKE_INPUTS LIBRARY
                               KIT_JAR HOST_JAR JDK_BIN APK_MANIFEST C_COMPILER [--cflags=FLAGS]
"""
import hashlib
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import zipfile

failures = []
PASSWORD = "readme-store-password"
IMEI, IMSI = "356938035643809", "310150123456789"


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, **kw).stdout


def blocks_of(readme):
    """(line number, kind or None, language, text) of every fenced block."""
    lines = open(readme, encoding="utf-8").read().split("\n")
    out, i = [], 0
    while i < len(lines):
        m = re.match(r"^( *)```(\w*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        indent, language, start = m.group(1), m.group(2), i
        marker = re.match(r"^\s*<!-- snippet: (\w+) -->\s*$", lines[i - 1]) if i else None
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            # A fence naming a language opens a block: the one before lost its end.
            if re.match(r"^\s*```\w+\s*$", lines[i]):
                fail("README line %d: a block opens inside the block of line %d, whose "
                     "closing fence is missing" % (i + 1, start + 1))
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        out.append((start + 1, marker.group(1) if marker else None, language, "\n".join(body)))
        i += 1
    return out


# ---------- run: the reader's work directory ----------

class Work:
    def __init__(self, args, root):
        self.a, self.root = args, root
        self.home = os.path.join(root, "home")
        self.env = {}

    def path(self, *names):
        return os.path.join(self.root, *names)

    def make(self, what, **args):
        env = dict(os.environ, VRAXEG_SYSTEM_PROPERTIES=self.path("build.prop"))
        command = [self.a["make_inputs"], what] + ["%s=%s" % kv for kv in args.items()]
        return run(*command, env=env).decode().splitlines()

    def build(self):
        a = self.a
        os.makedirs(os.path.join(self.home, "secure"))
        open(self.path("build.prop"), "w").close()
        os.symlink(os.path.join(a["source"], "tools"), self.path("tools"))
        manifest = json.load(open(a["manifest"]))
        config = os.path.join(self.home, "secure", "myapp.json")
        shutil.copy(manifest["config"], config)
        os.chmod(config, 0o600)
        app_keys = json.load(open(config))["appKeys"]
        shutil.copy(manifest["packages"]["bundle"]["path"], self.path("app-release.aab"))
        shutil.copy(manifest["certificates"]["distribution"], self.path("distribution.pem"))

        keytool = os.path.join(a["jdk_bin"], "keytool")
        run(keytool, "-genkeypair", "-keyalg", "RSA", "-keysize", "2048", "-alias", "release",
            "-storetype", "PKCS12", "-keystore", self.path("release.p12"), "-storepass", PASSWORD,
            "-keypass", PASSWORD, "-dname", "CN=Readme Release, O=Readme, C=US", "-validity", "30")
        pem = self.path("release.pem")
        run(keytool, "-exportcert", "-rfc", "-alias", "release", "-keystore",
            self.path("release.p12"), "-storepass", PASSWORD, "-file", pem)
        image = self.path("qz_11.jpg")
        run(a["tool"], "pack", "--development", "-c", config, "--cert", pem, "-o", image)
        apk = self.path("app-release.apk")
        with zipfile.ZipFile(apk, "w") as z:
            z.writestr("res/drawable/qz_11.jpg", open(image, "rb").read())
            z.writestr("assets/qz_11.jpg", open(image, "rb").read())
            z.writestr("classes.dex", b"dex\n035\0" + bytes(32))
        run(os.path.join(a["jdk_bin"], "jarsigner"), "-keystore", self.path("release.p12"),
            "-storepass", PASSWORD, apk, "release")
        os.chmod(apk, 0o644)

        # What the app sent: a security body, an envelope, a signed request.
        spki = run("openssl", "x509", "-in", pem, "-pubkey", "-noout")
        key = b"\0" + run("openssl", "rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER",
                          input=spki)
        self.env["KEY_TEXT"] = "readme-key-text"
        token = self.make("token", imei=IMEI, imsi=IMSI, public_key_hex=key.hex(),
                          suite="0x00200001", key_text=self.env["KEY_TEXT"], prefix="1.1",
                          payload_hex=b"readme".hex(), app_key=app_keys[0]["key"])[0]
        with open(self.path("body.txt"), "w") as f:
            f.write(token + "\n")
        self.env["A"], self.env["B"] = "text-a", "text-b"
        envelope = self.make("envelope", app_key=app_keys[0]["key"], mmpid="MMP-0001",
                             data_hex=b"readme".hex(), a="text-a", b="text-b")[0]
        with open(self.path("envelope.txt"), "w") as f:
            f.write(envelope + "\n")
        secret = app_keys[0]["secret"].encode()
        self.env["BODY"] = "a=1&b=2"
        self.env["SIGN"] = hashlib.md5(secret + b"a=1&b=2" + secret).hexdigest().upper()

    def run_block(self, number, text):
        scratch = tempfile.mkdtemp(prefix="readme-block-", dir=os.path.dirname(self.root))
        try:
            here = os.path.join(scratch, "work")
            shutil.copytree(self.root, here, symlinks=True)
            home = os.path.join(here, "home")
            if "open-envelope" in text:
                shutil.copy(self.a["receiver_key"], os.path.join(home, "secure", "receiver.pem"))
            env = dict(os.environ, HOME=home, **self.env,
                       PATH=os.pathsep.join([os.path.dirname(self.a["tool"]),
                                             os.path.join(self.a["build"], "server"),
                                             self.a["jdk_bin"], os.environ["PATH"]]))
            if ":8080" in text:
                text = text.replace(":8080", ":%d" % free_port())
            # One stream, so that output and messages keep their order.
            p = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=here, env=env,
                               input=PASSWORD + "\n", stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, errors="replace")
            output = p.stdout
            if p.returncode != 0:
                fail("README line %d: the block exits %d: %s" % (number, p.returncode,
                                                                output.strip()[-2000:]))
                return
            expected = expected_output(text)
            if expected is not None:
                got = [line for line in output.split("\n") if line]
                ok = len(got) == len(expected) and all(
                    re.fullmatch(pattern, line) for pattern, line in zip(expected, got))
                if not ok:
                    fail("README line %d: the output\n%s\nis not what the block shows" %
                         (number, "\n".join(got)))
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def expected_output(text):
    """The patterns of the "# ..." lines after the block's last command."""
    lines = text.rstrip("\n").split("\n")
    shown = []
    while lines and lines[-1].startswith("# "):
        shown.insert(0, lines.pop()[2:])
    if not shown:
        return None
    patterns = []
    for line in shown:
        pattern = re.escape(line)
        pattern = re.sub(r"<[^>]*>", lambda m: "[^\"]*", pattern.replace("\\<", "<").replace(
            "\\>", ">"))
        patterns.append(pattern.replace(re.escape("..."), ".*"))
    return patterns


# ---------- java ----------

JAVA_IMPORTS = """import android.content.*;
import com.velmor.security.*;
import com.velmor.securityjni.*;
import com.velmor.securityjni.impl.*;
import com.velmor.securityjni.tools.*;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.SecureRandom;
"""
JAVA_GIVEN = [("ContextWrapper", "app"), ("GlobalInit", "global"), ("byte[]", "body"),
              ("String", "imei"), ("String", "imsi"), ("String", "androidId")]


def check_java(args, java_blocks, work):
    if not java_blocks:
        return
    source_dir = os.path.join(work, "java")
    os.makedirs(source_dir)
    names = {}
    for number, text in java_blocks:
        declared = set(re.findall(r"\b[\w.<>\[\]]+\s+(\w+)\s*=", text))
        parameters = ", ".join("%s %s" % (t, n) for t, n in JAVA_GIVEN if n not in declared)
        name = "ReadmeSnippetLine%d" % number
        names[name] = number
        with open(os.path.join(source_dir, name + ".java"), "w") as f:
            f.write(JAVA_IMPORTS + "\nfinal class %s {\n    static void snippet(%s) throws Exception {\n"
                    % (name, parameters))
            f.write("\n".join("        " + line for line in text.split("\n")))
            f.write("\n    }\n}\n")
    sources = sorted(os.path.join(source_dir, n) for n in os.listdir(source_dir))
    p = subprocess.run([os.path.join(args["jdk_bin"], "javac"), "-Xlint:all", "-Werror",
                        "-encoding", "UTF-8", "-d", os.path.join(work, "classes"), "-cp",
                        args["kit_jar"] + os.pathsep + args["host_jar"]] + sources,
                       capture_output=True, text=True)
    if p.returncode != 0:
        for name, number in names.items():
            if name in p.stderr:
                fail("README line %d: the Java block does not compile" % number)
        fail("javac:\n" + p.stderr.strip())


# ---------- c ----------

def check_c(args, number, text, work):
    source, program = os.path.join(work, "snippet%d.c" % number), os.path.join(work, "snippet")
    with open(source, "w") as f:
        f.write(text + "\n")
    p = subprocess.run([args["cc"], "-std=c11", "-Wall", "-Wextra", "-Werror"] +
                       args["cflags"].split() +
                       ["-I", os.path.join(args["source"], "include"), source, "-o", program, "-ldl"],
                       capture_output=True, text=True)
    if p.returncode != 0:
        fail("README line %d: the C block does not compile: %s" % (number, p.stderr.strip()))
        return
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(args["library"]))
    p = subprocess.run([program], capture_output=True, text=True, env=env)
    said = re.search(r"printf\(.*;\s*/\* (.*?) \*/", text)
    if p.returncode != 0 or (said and p.stdout.strip() != said.group(1)):
        fail("README line %d: the C block exits %d and prints %r" % (number, p.returncode,
                                                                     p.stdout))


# ---------- build ----------

class Build:
    def __init__(self, args):
        self.a = args
        presets = json.load(open(os.path.join(args["source"], "CMakePresets.json")))
        self.presets = {kind: {p["name"]: p for p in presets.get(kind, [])}
                        for kind in ("configurePresets", "buildPresets", "testPresets")}
        targets = run("ninja", "-C", args["build"], "-t", "targets", "all").decode()
        self.targets = {line.split(":", 1)[0] for line in targets.splitlines()}
        # The README's instructions are for the default preset: another build
        # (asan leaves the benchmarks out) need only define what it lacks.
        self.default = os.path.realpath(args["build"]) == os.path.realpath(
            os.path.join(args["source"], "build", "default"))
        self.defined = set()
        for directory, _, files in os.walk(args["source"]):
            if "/build" in directory[len(args["source"]):] or "CMakeLists.txt" not in files:
                continue
            text = open(os.path.join(directory, "CMakeLists.txt")).read()
            self.defined |= set(re.findall(
                r"add_(?:executable|library|custom_target|jar)\(\s*([\w.-]+)", text))

    def has_target(self, name):
        return name in self.targets or (not self.default and name in self.defined)

    def where(self, path):
        """The file a path of the README names, or None when it is not the
        tree's or this build's to check."""
        path = path.replace("$JAVA_HOME", os.path.dirname(self.a["jdk_bin"]))
        if path.startswith("./"):
            path = path[2:]
        if path.startswith("build/default/"):
            return os.path.join(self.a["build"], path[len("build/default/"):])
        if path.startswith(os.path.dirname(self.a["jdk_bin"])):
            return path
        if re.match(r"(scripts|fuzz|tools|include|docs|java|tests)/", path):
            return os.path.join(self.a["source"], path)
        return None

    def check(self, number, text):
        def problem(message):
            fail("README line %d: %s" % (number, message))

        # A line ending in a backslash goes on in the next one. A build tree
        # the block configures itself (-B build/x) is the block's to name.
        self.own_trees = set(re.findall(r"-B\s+build/([\w.-]+)", text))
        for line in text.replace("\\\n", " ").split("\n"):
            line = re.sub(r"(^|\s)#\s.*$", "", line).strip()
            for command in filter(None, (c.strip() for c in line.split("&&"))):
                self.check_command(shlex.split(command), problem)

    def check_command(self, words, problem):
        while words and re.match(r"^\w+=", words[0]):
            name, value = words.pop(0).split("=", 1)
            where = self.where(value)
            if where is not None and not os.path.exists(where):
                problem("%s=%s: no such file" % (name, value))
        if not words:
            return
        program = words[0]
        for i, word in enumerate(words):
            following = words[i + 1] if i + 1 < len(words) else ""
            if word == "--preset":
                kind = ("buildPresets" if "--build" in words else
                        "testPresets" if program == "ctest" else "configurePresets")
                if following not in self.presets[kind]:
                    problem("%s names no %s %s" % (program, kind[:-1], following))
            elif word == "--target" and not self.has_target(following):
                problem("no target %s in the build" % following)
            for piece in word.split(":"):
                piece = piece.split("=", 1)[-1]
                if piece.startswith("build/") and piece.split("/")[1] not in ("default",):
                    tree = piece.split("/")[1]
                    if tree not in self.presets["configurePresets"] and tree not in self.own_trees:
                        problem("%s: no preset builds into it" % piece)
                    continue
                if "/" in piece and not piece.startswith(("/tmp", "-")):
                    where = self.where(piece)
                    if where is not None and not os.path.exists(where) and not (
                            piece.lstrip("./").startswith("build/default/") and
                            not self.default and os.path.basename(piece) in self.defined):
                        problem("%s does not exist" % piece)
        if program == "bash" or program.startswith("scripts/"):
            script = words[1] if program == "bash" else program
            text = open(os.path.join(self.a["source"], script)).read()
            for word in words:
                if word.startswith("--") and word not in text:
                    problem("%s reads no option %s" % (script, word))
        if program == "ctest":
            self.check_ctest(words, problem)
        if program.endswith("run-kit-test.sh"):
            for word in words[1:]:
                test_class, _, method = word.partition("#")
                source = os.path.join(self.a["source"], "java", "tests", "com", "velmor",
                                      "kittest", test_class + ".java")
                if not os.path.exists(source) or (method and "void %s(" % method not in
                                                  open(source).read()):
                    problem("run-kit-test.sh %s: no such test" % word)

    def check_ctest(self, words, problem):
        selection = []
        i = 1
        while i < len(words):
            word = words[i]
            if word in ("-R", "-L", "-LE", "-E"):
                selection += [word, words[i + 1]]
                i += 1
            elif word == "--preset":
                preset = self.presets["testPresets"].get(words[i + 1], {})
                label = preset.get("filter", {})
                if "include" in label and "label" in label["include"]:
                    selection += ["-L", label["include"]["label"]]
                if "exclude" in label and "label" in label["exclude"]:
                    selection += ["-LE", label["exclude"]["label"]]
                i += 1
            elif word == "--test-dir":
                i += 1
            i += 1
        listed = subprocess.run(["ctest", "--test-dir", self.a["build"], "-N"] + selection,
                                capture_output=True, text=True).stdout
        m = re.search(r"Total Tests: (\d+)", listed)
        if not m or int(m.group(1)) == 0:
            problem("ctest %s lists no test" % " ".join(selection))


def main():
    keys = ["readme", "source", "build", "tool", "make_inputs", "library", "kit_jar",
            "host_jar", "jdk_bin", "manifest", "cc"]
    args = {k: os.path.abspath(v) if os.path.exists(v) else v
            for k, v in zip(keys, sys.argv[1:])}
    # --cflags=FLAGS: how the library was compiled (its sanitizers).
    args["cflags"] = next((a.split("=", 1)[1] for a in sys.argv[1:] if a.startswith("--cflags=")),
                          "")
    args["receiver_key"] = os.path.join(args["source"], "tests", "data", "safe_extend",
                                        "development_receiver_key.pem")
    blocks = blocks_of(args["readme"])
    top = tempfile.mkdtemp(prefix="vraxeg-readme-")
    try:
        work = Work(args, os.path.join(top, "base"))
        os.makedirs(work.root)
        work.build()
        build = Build(args)
        java_blocks = []
        counts = {}
        for number, kind, language, text in blocks:
            counts[kind] = counts.get(kind, 0) + 1
            if kind == "run":
                work.run_block(number, text)
            elif kind == "java":
                java_blocks.append((number, text))
            elif kind == "c":
                check_c(args, number, text, top)
            elif kind == "build":
                build.check(number, text)
            elif kind == "gradle":
                for name in re.findall(r"vraxeg-kit[\w.:-]*|vraxeg-tool", text):
                    if name not in ("vraxeg-tool", "vraxeg-kit-1.1.1.aar", "vraxeg-kit:1.1.1",
                                    "vraxeg-kit"):
                        fail("README line %d: the Gradle block names %s, which this tree does "
                             "not make" % (number, name))
            elif kind != "text":
                fail("README line %d: a ```%s block without "
                     "<!-- snippet: run|java|c|build|gradle|text -->"
                     % (number, language))
        check_java(args, java_blocks, top)
        print("README blocks: " + ", ".join("%s %d" % kv for kv in sorted(
            counts.items(), key=lambda kv: str(kv[0]))))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("README snippets: %s" % ("%d failures" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
