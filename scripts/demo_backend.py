#!/usr/bin/env python3
"""The backend of the demo (scripts/demo.sh runs it after the demo app).

It knows what an app's backend knows -- the packing configuration, the
signing certificate, the device texts the app sent and the SafeExtend
receiver's private key -- and checks everything the app recorded with
vraxeg-tool: signatures and ciphertexts through `serve`, security bodies
with `open-token`, dynamic-store texts with `open-stored`, the envelope with
`open-envelope`, the package with `check`; configuration values and the
public-key diagnostics against the configuration and the certificate
(openssl's view of it).

Every item ends as verified, failed or skipped (the app or the tool does not
provide it yet); the summary counts them and the exit code is 1 when
anything failed.
"""
import argparse
import hashlib
import json
import subprocess
import sys
import time

SERVE_METHODS = {"getZubSignByte", "getExternalSignByte", "getZubToken", "getSignNative",
                 "getCheckSignatureNative", "PutN", "GetN"}
# Value texts the dynamic store writes (and open-stored shows) for the demo's values.
VALUE_TEXTS = {"String": "hello, kit", "int": "42", "long": "9000000000", "float": "0.250000",
               "boolean": "1", "byte[]": "0aff10"}


class Backend:
    def __init__(self, options):
        self.o = options
        self.counts = {"verified": 0, "failed": 0, "skipped": 0}
        self.config = json.load(open(options.config, encoding="utf-8"))
        self.commands = self.tool_commands()

    # ---- Outcomes.

    def outcome(self, kind, label, detail="", count=1):
        self.counts[kind] += count
        if kind == "skipped":
            print(f"  skipped: {detail} ({label})")
        else:
            word = "verified" if kind == "verified" else "FAILED  "
            print(f"  {word} {label}{': ' + detail if detail else ''}")

    def check(self, ok, label, why_not):
        self.outcome("verified" if ok else "failed", label, "" if ok else why_not)

    # ---- The tool.

    def tool_commands(self):
        try:
            out = subprocess.run([self.o.tool, "--help"], capture_output=True, text=True,
                                 timeout=30).stdout
        except OSError as e:
            print(f"  (vraxeg-tool does not run: {e})")
            return set()
        names, listing = set(), False
        for line in out.splitlines():
            if line.strip() == "Subcommands:":
                listing = True
            elif listing and line.startswith("  ") and line.strip():
                names.add(line.split()[0])
            elif listing and not line.strip():
                listing = False
        return names

    def has(self, command, label, count=1):
        if command in self.commands:
            return True
        self.outcome("skipped", label, f"vraxeg-tool has no {command} command yet", count)
        return False

    def tool(self, *args, stdin=None):
        return subprocess.run([self.o.tool, *args], input=stdin, capture_output=True, text=True,
                              timeout=60)

    # ---- Items by group.

    def run(self, items):
        by_group = {}
        for item in items:
            by_group.setdefault(item["group"], []).append(item)
        self.package()
        self.configuration(by_group.get("config", []))
        self.signatures(by_group.get("sign", []) + by_group.get("encrypt", []))
        self.bodies(by_group.get("body", []))
        self.dynamic(by_group.get("dynamic", []))
        self.envelopes(by_group.get("envelope", []))

    def settled(self, item, label):
        """True when the item has a result to check; skips and app failures are counted here."""
        result = item["result"]
        if result["kind"] == "skipped":
            self.outcome("skipped", label, result["reason"])
            return False
        if result["kind"] == "retobject" and " not yet built" in (result.get("functionName") or ""):
            self.outcome("skipped", label, f"the library does not provide {item['method']} yet")
            return False
        if result["kind"] == "exception":
            self.outcome("failed", label, "the app's call raised " + result["message"])
            return False
        return True

    def package(self):
        print("== the signed package")
        if not self.has("check", "package check"):
            return
        r = self.tool("check", "-p", self.o.package, "-c", self.o.config)
        self.check(r.returncode == 0, "vraxeg-tool check: the image reads back under the package's "
                   "own signing key and holds the configuration", (r.stderr or r.stdout).strip())

    def configuration(self, items):
        print("== configuration values (against the configuration and the certificate)")
        key = public_key_bytes(self.o.cert)
        c = self.config
        for item in items:
            method = item["method"]
            label = method + describe(item)
            if not self.settled(item, label):
                continue
            result = item["result"]
            if method == "getAppKeyByte":
                want = c["appKeys"][max(item["context"]["index"], 0)]["key"]
            elif method == "getTtidByte":
                want = c.get("ttid")
            elif method == "getMMPidByte":
                want = c.get("mmpid")
            elif method == "getExtraDataByte":
                want = c.get("extraData", {}).get(item["args"]["name"])
            elif method in ("getPublicKeyParse", "getPublicKeyStatic"):
                if key is None:
                    self.outcome("skipped", label, "openssl cannot read the certificate's key")
                    continue
                want = key.hex().upper() if method == "getPublicKeyParse" else \
                    hashlib.sha1(key).hexdigest()
                got = result.get("rightData")
                ok = result["kind"] == "retobject" and result["errorCode"] == 0 and got is not None \
                    and bytes.fromhex(got["hex"]).decode("latin-1") == want
                self.check(ok, label, f"RetObject {result} is not {want[:40]}...")
                continue
            else:
                self.outcome("failed", label, "no check for this method")
                continue
            got = value_bytes(result)
            self.check(got is not None and want is not None and got == want.encode(), label,
                       f"{got!r} is not {want!r}")

    def signatures(self, items):
        print("== signatures and ciphertexts (vraxeg-tool serve, compared in constant time)")
        requests, labels = [], []
        for item in items:
            label = item["method"] + describe(item)
            if not self.settled(item, label):
                continue
            request = {"method": item["method"]}
            for name in ("data", "keyText", "parameters", "text"):
                if name in item["args"]:
                    request["data" if name == "text" else name] = tool_bytes(item["args"][name])
            context = item.get("context") or {}
            for name in ("index", "category", "type"):
                request[name] = context.get(name, 0)
            if "extData" in context:
                request["extData"] = tool_bytes(context["extData"])
            result = item["result"]
            if item["method"] == "GetN":
                # The app's decryption of its own ciphertext, against the plaintext.
                plain = item["args"]["plain"]
                if value_bytes(result) != bytes.fromhex(plain["hex"]):
                    self.outcome("failed", label, "the app did not get its plaintext back")
                    continue
            requests.append(dict(request, expect=tool_answer(result)))
            labels.append(label)
            if item["method"] == "PutN" and result["kind"] == "value":
                # The backend decrypts the app's ciphertext.
                requests.append({"method": "GetN", "data": tool_bytes(result["value"]),
                                 "index": request["index"], "expect": {
                                     "kind": "value", "hex": item["args"]["data"]["hex"]}})
                labels.append("decrypt with the tool: GetN of that ciphertext" + describe(item))
        if not requests:
            return
        if not self.has("serve", f"{len(requests)} signature and ciphertext checks", len(requests)):
            return
        lines = "".join(json.dumps(dict(r, id=i)) + "\n" for i, r in enumerate(requests))
        r = self.tool("serve", "-c", self.o.config, "--cert", self.o.cert, stdin=lines)
        replies = {}
        for line in r.stdout.splitlines():
            try:
                reply = json.loads(line)
                replies[reply.get("id")] = reply
            except ValueError:
                pass
        for i, label in enumerate(labels):
            reply = replies.get(i, {"error": (r.stderr.strip() or "no reply")})
            self.check(reply.get("match") is True, label,
                       reply.get("error", "mismatch: the tool computes another answer"))

    def bodies(self, items):
        print("== security bodies (vraxeg-tool open-token)")
        for item in items:
            args = item["args"]
            label = f"getSecBodyDataNative (suite 0x{args['suite']:08x})"
            if not self.settled(item, label) or not self.has("open-token", label):
                continue
            token = value_bytes(item["result"])
            if not token:
                self.outcome("failed", label, "the app got no token")
                continue
            r = self.tool("open-token", "--token", token.decode("latin-1"), "--imei", args["imei"],
                          "--imsi", args["imsi"], "--key-text", args["keyText"], "--suite",
                          str(args["suite"]), "--cert", self.o.cert, "-c", self.o.config,
                          "--index", str(item["context"]["index"]), "--prefix",
                          args["version"][:3])
            if r.returncode != 0:
                self.outcome("failed", label, (r.stderr or r.stdout).strip())
                continue
            body = json.loads(r.stdout)
            props = body.get("properties", {})
            problems = []
            if body.get("payload", {}).get("hex") != args["payload"]["hex"]:
                problems.append("another payload")
            for name, want in (("imei", args["imei"]), ("imsi", args["imsi"]),
                               ("model", "Demo Phone")):
                if props.get(name) != want:
                    problems.append(f"{name} {props.get(name)!r}, not {want!r}")
            self.check(not problems, label + f": opened, payload {len(args['payload']['hex']) // 2}"
                       f" bytes, model {props.get('model')!r}, sdk {props.get('sdk')!r}",
                       "; ".join(problems))

    def dynamic(self, items):
        print("== dynamic values (read back by the app; stored texts opened with vraxeg-tool open-stored)")
        for item in items:
            args = item["args"]
            label = f"{item['method']} {args['key']!r}"
            if not self.settled(item, label):
                continue
            result = item["result"]
            if item["method"].startswith("put "):
                got = value_bytes(result)
                self.check(got == b"0", label, f"returned {got!r}")
                continue
            want = args["value"]
            got = value_bytes(result)
            if isinstance(want, dict):
                ok = got == bytes.fromhex(want["hex"])
            else:
                ok = got == want.encode()
            self.check(ok, label + f" -> {got.decode('latin-1') if ok and not isinstance(want, dict) else (got.hex() if got else got)}",
                       f"{got!r} is not {want!r}")
            stored = args.get("stored")
            open_label = f"open-stored {args['storageKey']!r}"
            if stored is None:
                self.outcome("failed", open_label, "the app's SetString never saw a text")
                continue
            if not self.has("open-stored", open_label):
                continue
            r = self.tool("open-stored", "--imei", args["imei"], "--imsi", args["imsi"],
                          "--cert", self.o.cert, "--text", stored, "--storage-key",
                          args["storageKey"])
            shown = dict(line.split(": ", 1) for line in r.stdout.splitlines() if ": " in line)
            want_text = VALUE_TEXTS[args["type"]]
            self.check(r.returncode == 0 and shown.get("value text") == want_text,
                       open_label + f": value text {shown.get('value text')!r}",
                       (r.stderr.strip() or f"value text {shown.get('value text')!r}, not {want_text!r}"))

    def envelopes(self, items):
        print("== SafeExtend envelope (vraxeg-tool open-envelope with the receiver's private key)")
        for item in items:
            args = item["args"]
            label = "SafeExtendEnvelope through GlobalName slot 23"
            if not self.settled(item, label) or not self.has("open-envelope", label):
                continue
            envelope = value_bytes(item["result"])
            if not envelope:
                self.outcome("failed", label, "the component got no envelope")
                continue
            r = self.tool("open-envelope", "-k", self.o.receiver_key, "--a", args["a"], "--b",
                          args["b"], "--envelope", envelope.decode("latin-1"), "--json")
            if r.returncode != 0:
                self.outcome("failed", label, (r.stderr or r.stdout).strip())
                continue
            lines = json.loads(r.stdout)["lines"]
            c = self.config
            extra = c.get("extraData", {}).get("SafeExtend", "")
            want = [args["data"]["hex"], c["appKeys"][0]["key"], None, c.get("mmpid", "")] + \
                ([line for line in extra.split("&")] if extra else [])
            problems = []
            if len(lines) != len(want):
                problems.append(f"{len(lines)} lines, not {len(want)}")
            for i, (got, expected) in enumerate(zip(lines, want)):
                if expected is None:
                    if not got.isdigit() or abs(int(got) - time.time()) > 3600:
                        problems.append(f"line {i + 1} {got!r} is not the time")
                elif got != expected:
                    problems.append(f"line {i + 1} {got!r}, not {expected!r}")
            self.check(not problems, label + f": opened, {len(lines)} report lines "
                       f"({', '.join(lines[1:2] + lines[3:])})", "; ".join(problems))


def describe(item):
    """The call's arguments in a few words."""
    parts = []
    for name, value in item["args"].items():
        if name in ("plain", "imei", "imsi", "stored", "storageKey"):
            continue
        text = value.get("text") if isinstance(value, dict) else value
        if isinstance(value, dict) and text is None:
            text = "hex " + value["hex"]
        text = str(text)
        parts.append(f"{name}={text[:28] + '...' if len(text) > 31 else text!r}")
    context = item.get("context")
    if context:
        parts.append(f"key {context['index']}")
        if context.get("category"):
            parts.append(f"category {context['category']}")
        if "extData" in context:
            parts.append(f"app key {context['extData'].get('text')}")
    return " (" + ", ".join(parts) + ")" if parts else ""


def tool_bytes(value):
    """An app value as a serve request member: a text, or {"hex": ...}."""
    if isinstance(value, dict):
        return {"hex": value["hex"]}
    return value


def tool_answer(result):
    if result["kind"] == "null":
        return {"kind": "null"}
    value = result["value"]
    if isinstance(value, dict):
        return {"kind": "value", "hex": value["hex"]}
    return {"kind": "value", "value": value}


def value_bytes(result):
    if result.get("kind") != "value":
        return None
    value = result["value"]
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    return value.encode("utf-8")


def public_key_bytes(cert):
    """The subjectPublicKey BIT STRING content of the certificate, through openssl."""
    try:
        pem = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"],
                             capture_output=True, check=True, timeout=30).stdout
        der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pem,
                             capture_output=True, check=True, timeout=30).stdout
    except (OSError, subprocess.CalledProcessError):
        return None

    def header(at):
        length = der[at + 1]
        at += 2
        if length & 0x80:
            n, length = length & 0x7F, 0
            for _ in range(n):
                length, at = (length << 8) | der[at], at + 1
        return at, length

    body, _ = header(0)                    # SubjectPublicKeyInfo
    algorithm, length = header(body)       # AlgorithmIdentifier
    bits, length = header(algorithm + length)
    return der[bits:bits + length]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--receiver-key", required=True)
    parser.add_argument("--app-status", type=int, default=0)
    parser.add_argument("--seconds-so-far", type=int, default=0)
    o = parser.parse_args()
    started = time.time()
    backend = Backend(o)
    try:
        items = json.load(open(o.results, encoding="utf-8"))
    except (OSError, ValueError) as e:
        items = []
        backend.outcome("failed", "the demo app's results", f"not readable ({e})")
    if o.app_status != 0:
        backend.outcome("failed", "the demo app", f"exited with status {o.app_status}")
    backend.run(items)
    n = backend.counts
    seconds = o.seconds_so_far + int(time.time() - started + 0.5)
    print(f"== summary: {n['verified']} verified, {n['failed']} failed, {n['skipped']} skipped "
          f"({seconds} s)")
    return 1 if n["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
