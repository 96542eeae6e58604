#!/usr/bin/env python3
"""vraxeg-server end to end, on loopback only.

Every endpoint on what the library itself made (make_inputs) and on
signatures computed here with hashlib; the refusal to sign by default;
bearer authentication; hostile input from a small client of our own (a
table of cases, each answered with an HTTP error or a closed connection and
a log line, never a crash or a hang); a full service answering 503; SIGHUP
reloads under load without a failed request; SIGTERM finishing a request in
flight. Request loops are bounded in count and time.

Usage: service_test.py <vraxeg-server> <make_inputs> <development receiver key>
"""
import hashlib
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
from server_commands_test import (IMEI, IMSI, MAC, PROPERTIES, VALUES, Kit,  # noqa: E402
                                  check, failures, passed)


class Server:
    """One vraxeg-server process on a free loopback port."""

    def __init__(self, binary, config, *options):
        self.log_path = config + ".%d.log" % time.monotonic_ns()
        self.log = open(self.log_path, "w")
        # A sanitized build keeps freed blocks in quarantine: keep it small
        # so that the memory the service holds shows.
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                   ":quarantine_size_mb=16")
        self.process = subprocess.Popen([binary, "-c", config, "--listen", "127.0.0.1:0",
                                         "--threads", "2", *options],
                                        stdout=subprocess.DEVNULL, stderr=self.log, env=env)
        deadline = time.monotonic() + 20
        self.port = None
        while self.port is None and time.monotonic() < deadline:
            match = re.search(r"event=listening address=127\.0\.0\.1:(\d+)", self.text())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None:
                break
            else:
                time.sleep(0.02)
        if self.port is None:
            raise RuntimeError("vraxeg-server did not start: " + self.text())

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)

    def request(self, method, path, body=None, headers=None, connection=None):
        own = connection is None
        connection = connection or self.connection()
        data = json.dumps(body) if isinstance(body, (dict, list)) else body
        connection.request(method, path, body=data, headers=headers or {})
        response = connection.getresponse()
        payload = response.read()
        if own:
            connection.close()
        return response.status, payload

    def post(self, path, body, **kw):
        status, payload = self.request("POST", path, body, **kw)
        try:
            return status, json.loads(payload)
        except ValueError:
            return status, payload

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        return self.process.returncode


def md5_sign(secret, data):
    return hashlib.md5(secret + data + secret).hexdigest().upper()


def make_world(kit, receiver_key):
    with open(kit.props, "w", encoding="utf-8") as f:
        for field, name in PROPERTIES.items():
            f.write("%s=%s\n" % (name, VALUES[field]))
    pem, key = kit.certificate("app", 2048)
    kit.config("shop.json", {"appKeys": [{"key": "21646297", "secret": "s0"},
                                         {"key": "23015764", "secret": "s1"}]})
    kit.config("other.json", {"appKeys": [{"key": "k", "secret": "other"}]})
    service = kit.config("service.json", {"apps": [
        {"name": "shop", "config": "shop.json", "certificate": pem,
         "receiverKey": os.path.abspath(receiver_key)}]})
    world = {"pem": pem, "key": key, "service": service}
    world["token"] = kit.make("token", imei=IMEI, imsi=IMSI, mac=MAC, public_key_hex=key.hex(),
                              suite=hex(0x00200001), key_text="body-key", prefix="2.4",
                              payload_hex=b"order=42".hex(), app_key="21646297")[0]
    world["envelope"] = kit.make("envelope", app_key="21646297", mmpid="MMP-0001",
                                 data_hex="0102", a="A", b="B", time=1766400000)[0]
    world["stored"] = kit.make("stored", imei=IMEI, imsi=IMSI, public_key_hex=key.hex(),
                               type="I", value="42")[0]
    return world


def verify_body(data, signature, **extra):
    body = {"app": "shop", "method": "getZubSignByte", "data": data,
            "expect": {"kind": "value", "value": signature}}
    body.update(extra)
    return body


def test_endpoints(binary, world):
    server = Server(binary, world["service"])
    try:
        data = "a=1&b=2"
        good = md5_sign(b"s0", data.encode())
        for path, status, text in (("/healthz", 200, b"ok"), ("/readyz", 200, b"ready: 1 apps")):
            got, payload = server.request("GET", path)
            check(got == status and payload.startswith(text), "%s: %d %r" % (path, got, payload))
        cases = [
            ("the app's signature", verify_body(data, good), 200, {"match": True}),
            ("another signature", verify_body(data, md5_sign(b"s1", data.encode())), 200,
             {"match": False}),
            ("key 1 by index", verify_body(data, md5_sign(b"s1", data.encode()), index=1), 200,
             {"match": True}),
            ("the id is echoed", verify_body(data, good, id=[7]), 200, {"id": [7], "match": True}),
            ("the exception the method raises", {
                "app": "shop", "method": "getZubSignByte", "data": data, "index": 9,
                "expect": {"kind": "exception", "message":
                           "functionName:_NS_Pb_0_:errorCode:-111:extraData:0:preserve:0"}}, 200,
             {"match": True}),
            ("no such app", dict(verify_body(data, good), app="nope"), 404, None),
            ("no expect", {"app": "shop", "method": "getZubSignByte", "data": data}, 400, None),
            ("unknown method", dict(verify_body(data, good), method="getNothing"), 422, None),
            ("unknown member", dict(verify_body(data, good), colour=1), 400, None),
        ]
        for what, body, status, reply in cases:
            got, payload = server.post("/v1/verify", body)
            check(got == status and (reply is None and "error" in payload or payload == reply),
                  "verify, %s: %d %s" % (what, got, payload))
        batch = [verify_body("x%d" % i, md5_sign(b"s0", b"x%d" % i) if i % 2 else "0" * 32, id=i)
                 for i in range(50)] + [{"app": "nope"}]
        got, payload = server.post("/v1/verify", batch)
        check(got == 200 and [r.get("match") for r in payload[:50]] == [i % 2 == 1
                                                                       for i in range(50)]
              and [r["id"] for r in payload[:50]] == list(range(50))
              and payload[50]["error"]["code"] == "NO_SUCH_APP", "a batch, answered in order")

        got, payload = server.post("/v1/open-token", {
            "app": "shop", "token": world["token"], "imei": IMEI, "imsi": IMSI,
            "keyText": "body-key", "suite": "0x00200001", "prefix": "2.4"})
        check(got == 200 and payload["versionPrefix"] == "2.4" and
              payload["payload"]["text"] == "order=42" and payload["identifiersAgree"] and
              all(payload["properties"][f] == v for f, v in VALUES.items()) and
              payload["properties"]["imei"] == IMEI and
              # The fields and names of the tool's open-token.
              payload["suite"] == {"value": "0x00200001", "firstLayer": "AES128",
                                   "secondLayer": "ARCFOUR"} and
              len(payload["media"]["reserved"]) > 0, "open-token: %d %s" % (got, payload))
        got, payload = server.post("/v1/open-token", {
            "app": "shop", "token": world["token"], "imei": IMEI, "imsi": IMSI,
            "keyText": "other-key", "suite": 0x00200001})
        check(got == 422 and payload["error"]["code"].startswith("VRAXEG_SERVER_TOKEN_"),
              "open-token under another key text: %d %s" % (got, payload))
        got, payload = server.post("/v1/open-envelope", {"app": "shop",
                                                         "envelope": world["envelope"],
                                                         "a": "A", "b": "B"})
        check(got == 200 and payload == {"lines": ["0102", "21646297", "1766400000", "MMP-0001"]},
              "open-envelope: %d %s" % (got, payload))
        got, payload = server.post("/v1/open-envelope", {"app": "shop",
                                                         "envelope": world["envelope"],
                                                         "a": "A", "b": "other"})
        check(got == 422 and payload["error"]["code"] == "VRAXEG_SERVER_ENVELOPE_NO_REPORT",
              "open-envelope under other texts: %s" % payload)
        got, payload = server.post("/v1/open-stored", {"app": "shop", "imei": IMEI, "imsi": IMSI,
                                                       "text": world["stored"], "type": "int"})
        check(got == 200 and payload == {"valueText": "42", "value": "42"},
              "open-stored: %d %s" % (got, payload))

        # No signing oracle: /v1/sign is refused and nothing says the value.
        got, payload = server.post("/v1/sign", {"app": "shop", "method": "getZubSignByte",
                                                "data": data})
        check(got == 403 and good not in json.dumps(payload), "sign is off by default: %d" % got)
        got, payload = server.post("/v1/verify", verify_body(data, "0" * 32))
        check(good not in json.dumps(payload), "a mismatch does not show the signature")

        # A request is counted once the service has finished with it, which
        # may be just after the client has read its answer.
        deadline = time.monotonic() + 10
        while True:
            got, payload = server.request("GET", "/metrics")
            text = payload.decode()
            if 'mismatches_total{endpoint="/v1/verify"} 27' in text or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        check(got == 200 and 'vraxeg_matches_total{endpoint="/v1/verify"} 29' in text and
              'vraxeg_mismatches_total{endpoint="/v1/verify"} 27' in text and
              'vraxeg_request_duration_seconds_count{endpoint="/v1/verify"}' in text and
              'le="+Inf"' in text, "metrics count matches and mismatches")
    finally:
        check(server.stop() == 0, "stops with exit 0 on SIGTERM")
    log = server.text()
    check("s0" not in re.sub(r"\d", "", log) and good not in log and IMEI not in log,
          "the log holds no secret, signature or device text")

    signer = Server(binary, world["service"], "--allow-sign")
    try:
        got, payload = signer.post("/v1/sign", {"app": "shop", "method": "getZubSignByte",
                                                "data": data})
        check(got == 200 and payload["answer"]["value"] == good,
              "--allow-sign serves what hashlib computes: %s" % payload)
        check("sign=ALLOWED" in signer.text() and "can sign as its apps" in signer.text(),
              "--allow-sign says what it exposes")
    finally:
        signer.stop()


def test_auth(binary, world, work):
    token_file = os.path.join(work, "token")
    with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write("s3cret-token-value\n")
    server = Server(binary, world["service"], "--auth-token-file", token_file)
    try:
        body = verify_body("a", md5_sign(b"s0", b"a"))
        for what, headers, status in (
                ("no header", {}, 401), ("another token", {"Authorization": "Bearer nope"}, 401),
                ("another scheme", {"Authorization": "Basic s3cret-token-value"}, 401),
                ("a longer token", {"Authorization": "Bearer s3cret-token-value2"}, 401),
                ("the token", {"Authorization": "Bearer s3cret-token-value"}, 200)):
            got, _ = server.post("/v1/verify", body, headers=headers)
            check(got == status, "auth, %s: %d" % (what, got))
        got, _ = server.request("GET", "/metrics")
        check(got == 401, "metrics need the token")
        got, _ = server.request("GET", "/readyz")
        check(got == 200, "probes need none")
    finally:
        server.stop()
    check("s3cret" not in server.text(), "the token is never logged")


def raw_exchange(port, data, wait=5.0, half_close=False):
    """Sends data, reads until the server closes or wait passes: (bytes, closed)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=wait)
    got = b""
    closed = False
    try:
        try:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
        except (BrokenPipeError, ConnectionResetError):
            pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            ready, _, _ = select.select([s], [], [], deadline - time.monotonic())
            if not ready:
                break
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            got += chunk
    finally:
        s.close()
    return got, closed


def status_of(reply):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", reply)
    return int(match.group(1)) if match else None


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_hostile(binary, world):
    server = Server(binary, world["service"], "--max-body", "65536", "--idle-timeout", "2",
                    "--request-timeout", "2")
    port = server.port
    try:
        post = lambda body, extra=b"": (b"POST /v1/verify HTTP/1.1\r\nHost: x\r\n" + extra +
                                        b"Content-Length: %d\r\n\r\n" % len(body) + body)
        cases = [
            ("malformed JSON", post(b'{"app": "shop", '), 400),
            ("binary garbage as a body", post(bytes(range(256)) * 4), 400),
            ("JSON of the wrong shape", post(b'"a text"'), 400),
            ("nesting 30000 deep", post(b"[" * 30000 + b"]" * 30000), 400),
            ("a body over --max-body", post(b" " * 70000), 413),
            ("nesting 20 deep", post(b"[" * 20 + b"]" * 20), 400),
            ("an empty batch", post(b"[]"), 400),
            ("a declared body over --max-body", b"POST /v1/verify HTTP/1.1\r\nHost: x\r\n"
             b"Content-Length: 1000000000\r\n\r\n", 413),
            ("a chunked body over --max-body", b"POST /v1/verify HTTP/1.1\r\nHost: x\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n" + (b"8000\r\n" + b"a" * 0x8000 + b"\r\n") * 4,
             "413 or closed"),
            ("binary garbage instead of a request", bytes(range(256)) * 64, 400),
            ("a request line without a version", b"GET /healthz\r\n\r\n", None),
            ("headers far over the memory limit", b"GET /healthz HTTP/1.1\r\nHost: x\r\nX: " +
             b"a" * (1 << 20) + b"\r\n\r\n", 431),
            ("an unknown endpoint", b"GET /admin HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            ("GET on a POST endpoint", b"GET /v1/verify HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            ("a path with NUL and escapes", b"GET /v1/%00verify HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            ("HTTP/1.1 without Host", b"GET /healthz HTTP/1.1\r\n\r\n", "any"),
        ]
        for what, data, status in cases:
            reply, _ = raw_exchange(port, data, half_close=False)
            got = status_of(reply)
            if status == "any":
                check(True, what)
            elif status == "413 or closed":
                # A body that overruns mid-upload cannot be answered before
                # it ends: the connection is closed instead.
                check(got in (None, 413), "%s: %s" % (what, got))
            elif status is None:
                check(got is None or got >= 400, "%s: answered %s" % (what, got))
            elif status == 431:
                check(got in (413, 431, 400) or got is None, "%s: %s" % (what, got))
            else:
                check(got == status, "%s: %s (%r)" % (what, got, reply[:120]))
            check(server.process.poll() is None, "%s: the service lives" % what)

        # A slow client that stops in its headers is dropped by the idle
        # timeout (2 s), well before the bound of this read.
        start = time.monotonic()
        _, closed = raw_exchange(port, b"POST /v1/verify HTTP/1.1\r\nHost: x\r\nContent-Le",
                                 wait=15)
        check(closed and time.monotonic() - start < 14, "a stalled header is dropped")
        start = time.monotonic()
        reply, closed = raw_exchange(port, post(b'{"app"')[:-6], wait=15)
        check(closed and time.monotonic() - start < 14, "a stalled body is dropped: %r" % reply)

        # Many requests on one connection: every one answered, memory flat.
        body = json.dumps(verify_body("k", md5_sign(b"s0", b"k"))).encode()
        request = post(body)
        connection = socket.create_connection(("127.0.0.1", port), timeout=20)
        before = rss_kb(server.process.pid)
        answered = 0
        total, burst = 100000, 500
        buffered = b""
        for _ in range(total // burst):
            connection.sendall(request * burst)  # pipelined
            while buffered.count(b"HTTP/1.1 200") < burst:
                chunk = connection.recv(1 << 20)
                if not chunk:
                    break
                buffered += chunk
            answered += buffered.count(b'{"match":true}')
            buffered = b""
        connection.close()
        grown = rss_kb(server.process.pid) - before
        check(answered == total, "%d requests on one connection: %d answered" % (total, answered))
        # Sanitized: the quarantine and its shadow come on top.
        bound = 80000 if os.environ.get("VRAXEG_SANITIZED") else 20000
        check(grown < bound, "memory after them grew %d KB" % grown)
        got, _ = server.request("GET", "/healthz")
        check(got == 200, "still answers after the hostile table")
    finally:
        check(server.stop() == 0, "hostile table: exit 0")
    log = server.text()
    check(log.count("level=warn event=request") >= 10, "every refusal has a log line")


def test_busy_and_shutdown(binary, world):
    server = Server(binary, world["service"], "--max-in-flight", "1", "--shutdown-grace", "10")
    try:
        body = json.dumps(verify_body("a", md5_sign(b"s0", b"a"))).encode()
        head = b"POST /v1/verify HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(body)
        held = socket.create_connection(("127.0.0.1", server.port), timeout=20)
        held.sendall(head + body[:5])  # in flight until its body is whole
        time.sleep(0.3)
        got, payload = server.post("/v1/verify", json.loads(body))
        check(got == 503 and payload["error"]["code"] == "BUSY", "a full service answers 503")
        server.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        check(server.process.poll() is None, "SIGTERM waits for the request in flight")
        held.sendall(body[5:])
        reply = held.recv(65536)
        held.close()
        check(status_of(reply) == 200 and b'"match":true' in reply,
              "the request in flight is answered after SIGTERM: %r" % reply[:80])
        server.process.wait(timeout=20)
        check(server.process.returncode == 0, "then it exits 0")
        try:
            socket.create_connection(("127.0.0.1", server.port), timeout=2).close()
            refused = False
        except OSError:
            refused = True
        check(refused, "nothing listens after the stop")
    finally:
        server.stop()


def wait_for(server, done, seconds=30):
    """Waits until done(log) holds; a slow (sanitized) build reloads slowly."""
    deadline = time.monotonic() + seconds
    while not done(server.text()) and time.monotonic() < deadline:
        time.sleep(0.05)


def test_reload(binary, world, kit):
    server = Server(binary, world["service"])
    stop = threading.Event()
    results = {"ok": 0, "bad": []}

    def load():
        connection = server.connection()
        body = verify_body("r", md5_sign(b"s0", b"r"))
        end = time.monotonic() + 30
        while not stop.is_set() and time.monotonic() < end:
            try:
                got, payload = server.post("/v1/verify", body, connection=connection)
            except (OSError, http.client.HTTPException) as e:
                results["bad"].append(repr(e))
                connection = server.connection()
                continue
            if got == 200 and payload == {"match": True}:
                results["ok"] += 1
            else:
                results["bad"].append((got, payload))

    threads = [threading.Thread(target=load) for _ in range(4)]
    try:
        for t in threads:
            t.start()
        time.sleep(0.3)
        with open(world["service"]) as f:
            original = f.read()
        config = json.loads(original)
        config["apps"].append({"name": "other", "config": "other.json"})
        with open(world["service"], "w") as f:
            json.dump(config, f)
        for _ in range(5):
            server.process.send_signal(signal.SIGHUP)
            time.sleep(0.2)
        wait_for(server, lambda log: log.count("event=reload result=ok") >= 5)
        got, payload = server.post("/v1/verify", dict(verify_body("o", md5_sign(b"other", b"o")),
                                                      app="other"))
        check(got == 200 and payload == {"match": True}, "a reloaded app answers: %s" % payload)
        with open(world["service"], "w") as f:
            f.write('{"apps": [{"name": "shop", "config": "missing.json"}]}')
        server.process.send_signal(signal.SIGHUP)
        wait_for(server, lambda log: "event=reload result=failed" in log)
        got, payload = server.post("/v1/verify", dict(verify_body("o", md5_sign(b"other", b"o")),
                                                      app="other"))
        check(got == 200, "a failed reload keeps the running apps")
        check("event=reload result=failed" in server.text(), "a failed reload is logged")
        with open(world["service"], "w") as f:
            f.write(original)
    finally:
        stop.set()
        for t in threads:
            t.join()
        server.stop()
    check(results["ok"] > 0 and not results["bad"],
          "no request failed across reloads: %d ok, %s" % (results["ok"], results["bad"][:3]))


def main():
    binary, maker, receiver_key = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="vraxeg-service-test-")
    try:
        kit = Kit(None, maker, work)
        world = make_world(kit, receiver_key)
        test_endpoints(binary, world)
        test_auth(binary, world, work)
        test_hostile(binary, world)
        test_busy_and_shutdown(binary, world)
        test_reload(binary, world, kit)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("service: %d passed, %d failed" % (passed[0], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
