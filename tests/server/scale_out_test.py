#!/usr/bin/env python3
"""Scaling out on loopback: three vraxeg-server instances on one
configuration behind a small round-robin client, as a load balancer would
spread requests. Every answer must be the one hashlib expects, every
instance must serve its share (by its own /metrics), and the combined
throughput is printed (a figure, not a goal: scripts/bench_server.sh
measures). The request count is bounded.

Usage: scale_out_test.py <vraxeg-server> <make_inputs> <development receiver key>
"""
import hashlib
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_test import Server, check, failures, make_world, verify_body  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
from server_commands_test import Kit  # noqa: E402

INSTANCES = 3
CLIENTS = 6
PER_CLIENT = 900


def main():
    binary, maker, receiver_key = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="vraxeg-scale-out-")
    servers = []
    try:
        world = make_world(Kit(None, maker, work), receiver_key)
        servers = [Server(binary, world["service"]) for _ in range(INSTANCES)]
        wrong = []
        lock = threading.Lock()

        def client(n):
            connections = [s.connection() for s in servers]
            for i in range(PER_CLIENT):
                data = "client-%d-request-%d" % (n, i)
                expected = i % 5 != 0  # every fifth carries a wrong signature
                signature = hashlib.md5(b"s0" + data.encode() + b"s0").hexdigest().upper()
                body = verify_body(data, signature if expected else "0" * 32)
                target = (n + i) % INSTANCES  # round robin
                got, payload = servers[target].post("/v1/verify", body,
                                                    connection=connections[target])
                if got != 200 or payload != {"match": expected}:
                    with lock:
                        wrong.append((target, got, payload))
            for c in connections:
                c.close()

        threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
        begin = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - begin
        total = CLIENTS * PER_CLIENT
        check(not wrong, "every answer is hashlib's: %s" % wrong[:3])
        # A request is counted when the service has finished with it, which
        # may be just after its client has read the answer.
        deadline = time.monotonic() + 10
        while True:
            served = []
            for s in servers:
                _, text = s.request("GET", "/metrics")
                text = text.decode()
                count = lambda name: int(re.search(r'%s\{endpoint="/v1/verify"\} (\d+)' % name,
                                                   text).group(1))
                served.append((count("vraxeg_matches_total"), count("vraxeg_mismatches_total")))
            if sum(m + x for m, x in served) >= total or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        share = total // INSTANCES
        check(all(m + x == share and x == share // 5 for m, x in served),
              "each instance served its third: %s" % served)
        print("%d instances, %d round-robin clients: %d verifications in %.2f s, %.0f/s combined "
              "(the client is the bound here; scripts/bench_server.sh measures)"
              % (INSTANCES, CLIENTS, total, elapsed, total / elapsed))
    finally:
        for s in servers:
            check(s.stop() == 0, "an instance stops cleanly")
        shutil.rmtree(work, ignore_errors=True)
    print("scale out: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
