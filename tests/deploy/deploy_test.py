#!/usr/bin/env python3
"""The files of deploy/, checked as far as this machine allows (no docker,
no cluster):

- the systemd unit passes `systemd-analyze verify` with nothing to say (the
  binary path pointed at the build), and its ExecStart is a command line the
  service takes;
- the Kubernetes manifest parses as YAML, and its Deployment, Service and
  Secrets agree with one another and with the service: the container's
  arguments run the real binary (paths moved to a temporary directory, the
  address to loopback) on the Secret's service.json, the probes answer on
  the paths and port they name without the bearer token, and SIGTERM stops
  it inside the grace period;
- the Dockerfile, read statically: its build stage installs what
  scripts/setup.sh does for these packages, its cmake configuration runs,
  its runtime stage installs the package of every library the built
  binaries link, copies files the build makes, runs as a numeric non-root
  user, and its ENTRYPOINT and CMD are a command line the service takes.

Usage: deploy_test.py <source dir> <vraxeg-server> <an app configuration> <a certificate>
"""
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import yaml

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def help_options(binary):
    text = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
    return set(re.findall(r"(?<![\w-])(--?[a-zA-Z][\w-]*)", text))


def flags_of(args):
    return [a for a in args if a.startswith("-")]


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def start(binary, args, log_path):
    log = open(log_path, "w")
    process = subprocess.Popen([binary] + args, stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(log_path) as f:
            match = re.search(r"event=listening address=127\.0\.0\.1:(\d+)", f.read())
        if match:
            return process, int(match.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    with open(log_path) as f:
        raise RuntimeError("the service did not start: " + f.read())


def get(port, path):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def test_unit(source, binary, known):
    unit = os.path.join(source, "deploy", "vraxeg-server.service")
    text = open(unit).read()
    work = tempfile.mkdtemp(prefix="vraxeg-unit-")
    try:
        local = os.path.join(work, "vraxeg-server.service")
        with open(local, "w") as f:
            f.write(text.replace("/usr/local/bin/vraxeg-server", os.path.abspath(binary)))
        p = subprocess.run(["systemd-analyze", "verify", local], capture_output=True, text=True)
        check(p.returncode == 0 and not p.stdout.strip() and not p.stderr.strip(),
              "systemd-analyze verify: rc %d %s %s" % (p.returncode, p.stdout, p.stderr))
        # A unit with a fault is caught the same way.
        with open(local, "w") as f:
            f.write(text.replace("KillSignal=SIGTERM", "KillSignal=SIGNONE"))
        p = subprocess.run(["systemd-analyze", "verify", local], capture_output=True, text=True)
        check(p.returncode != 0 or p.stderr.strip(), "systemd-analyze verify finds a bad signal")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    keys = dict(line.split("=", 1) for line in text.splitlines()
                if "=" in line and not line.startswith("#"))
    args = shlex.split(keys["ExecStart"])[1:]
    check(set(flags_of(args)) <= known, "ExecStart options: %s" % flags_of(args))
    check(option(args, "--listen").startswith("127.0.0.1:"), "the unit listens on loopback")
    check("HUP" in keys.get("ExecReload", ""), "reload is SIGHUP")
    check(keys.get("KillSignal") == "SIGTERM" and
          int(keys["TimeoutStopSec"]) > int(option(args, "--shutdown-grace")),
          "systemd waits longer than the grace period")
    check("auth-token" in option(args, "--auth-token-file") and
          keys.get("LoadCredential", "").startswith("auth-token:"),
          "the token comes as a credential")
    check(keys.get("User") not in (None, "root") and keys.get("NoNewPrivileges") == "yes",
          "runs as its own user without new privileges")


def test_kubernetes(source, binary, known, app_config, certificate):
    documents = list(yaml.safe_load_all(open(os.path.join(source, "deploy", "kubernetes.yaml"))))
    by_kind = {}
    for d in documents:
        by_kind.setdefault(d["kind"], []).append(d)
    check(sorted(by_kind) == ["Deployment", "Secret", "Service"], "kinds: %s" % sorted(by_kind))
    deployment, service = by_kind["Deployment"][0], by_kind["Service"][0]
    secrets = {s["metadata"]["name"]: s for s in by_kind["Secret"]}
    pod = deployment["spec"]["template"]
    container = pod["spec"]["containers"][0]
    args = [str(a) for a in container["args"]]
    check(set(flags_of(args)) <= known, "container options: %s" % flags_of(args))
    port = container["ports"][0]
    host, _, listen_port = option(args, "--listen").rpartition(":")
    check(int(listen_port) == port["containerPort"] and host == "0.0.0.0",
          "--listen is the container port on the pod's interfaces")
    check(deployment["spec"]["selector"]["matchLabels"].items() <= pod["metadata"]["labels"].items()
          and service["spec"]["selector"].items() <= pod["metadata"]["labels"].items(),
          "the selectors name the pods")
    check(service["spec"]["ports"][0]["targetPort"] in (port["name"], port["containerPort"]),
          "the Service targets the container port")
    readiness, liveness = container["readinessProbe"]["httpGet"], container["livenessProbe"]["httpGet"]
    check(readiness["path"] == "/readyz" and liveness["path"] == "/healthz" and
          readiness["port"] == port["name"] == liveness["port"], "the probes")
    check(pod["spec"]["terminationGracePeriodSeconds"] > int(option(args, "--shutdown-grace")),
          "Kubernetes waits longer than the grace period")
    check(pod["spec"]["securityContext"]["runAsNonRoot"] is True and
          container["securityContext"]["allowPrivilegeEscalation"] is False and
          container["securityContext"]["readOnlyRootFilesystem"] is True, "no root, read-only")
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    volumes = {v["name"]: v["secret"]["secretName"] for v in pod["spec"]["volumes"]}
    check(set(mounts) == set(volumes) and set(volumes.values()) <= set(secrets),
          "every mount is a Secret of the manifest")

    # Run the container's command on the Secret's files with paths moved.
    work = tempfile.mkdtemp(prefix="vraxeg-k8s-")
    process = None
    try:
        moved = {}
        for name, path in mounts.items():
            target = os.path.join(work, name)
            os.mkdir(target)
            moved[path] = target
            for key, value in secrets[volumes[name]]["stringData"].items():
                with open(os.open(os.path.join(target, key), os.O_WRONLY | os.O_CREAT, 0o600),
                          "w") as f:
                    f.write(value)
        service_json = os.path.join(moved[os.path.dirname(option(args, "-c"))],
                                    os.path.basename(option(args, "-c")))
        listed = json.load(open(service_json))
        check([a["name"] for a in listed["apps"]] == ["shop"], "the Secret's service.json")
        # The placeholders stand for an app's real files.
        apps_dir = os.path.dirname(service_json)
        shutil.copy(app_config, os.path.join(apps_dir, listed["apps"][0]["config"]))
        shutil.copy(certificate, os.path.join(apps_dir, listed["apps"][0]["certificate"]))
        local = []
        for a in args:
            for path, target in moved.items():
                if a.startswith(path + "/"):
                    a = target + a[len(path):]
            local.append(a)
        local[local.index("--listen") + 1] = "127.0.0.1:0"
        process, bound = start(binary, local, os.path.join(work, "log"))
        check(get(bound, readiness["path"]) == 200, "the readiness probe answers 200")
        check(get(bound, liveness["path"]) == 200, "the liveness probe answers 200")
        check(get(bound, "/metrics") == 401, "the token of the auth Secret is required")
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=pod["spec"]["terminationGracePeriodSeconds"])
        check(process.returncode == 0, "SIGTERM stops it cleanly")
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        shutil.rmtree(work, ignore_errors=True)


def dockerfile_stages(path):
    """[(base, [(instruction, argument)])] with continuation lines joined."""
    text = re.sub(r"\\\n", " ", open(path).read())
    stages = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        instruction, _, argument = line.partition(" ")
        instruction = instruction.upper()
        if instruction == "FROM":
            stages.append((argument.split()[0], []))
        else:
            stages[-1][1].append((instruction, argument.strip()))
    return stages


def apt_packages(run):
    match = re.search(r"apt-get install -y --no-install-recommends ([^&]+)", run)
    return set(match.group(1).split()) if match else set()


def test_dockerfile(source, binary, known):
    stages = dockerfile_stages(os.path.join(source, "deploy", "Dockerfile"))
    check(len(stages) == 2 and all(base == "debian:bookworm-slim" for base, _ in stages),
          "two stages on Debian 12: %s" % [b for b, _ in stages])
    build, runtime = stages[0][1], stages[1][1]
    build_runs = " ".join(a for i, a in build if i == "RUN")
    setup = open(os.path.join(source, "scripts", "setup.sh")).read()
    wanted = apt_packages(build_runs)
    check(wanted and all(re.search(r"(?<![\w.-])%s(?![\w.-])" % re.escape(p), setup)
                         for p in wanted - {"build-essential"}),
          "the build stage installs packages scripts/setup.sh names: %s" % sorted(wanted))
    configure = re.search(r"cmake -S /src -B /build ([^&]+)", build_runs).group(1).split()
    work = tempfile.mkdtemp(prefix="vraxeg-docker-")
    try:
        p = subprocess.run(["cmake", "-S", source, "-B", work] + configure, capture_output=True,
                           text=True)
        check(p.returncode == 0, "the image's cmake configuration runs: %s" % p.stderr[-2000:])
        ninja = open(os.path.join(work, "build.ninja")).read() if p.returncode == 0 else ""
        target = re.search(r"--target (\S+)", build_runs).group(1)
        check(re.search(r"^build %s: phony" % re.escape(target), ninja, re.M),
              "the image builds a target of this tree: " + target)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # The runtime stage installs the package of every library linked.
    installed = apt_packages(" ".join(a for i, a in runtime if i == "RUN"))
    built = os.path.dirname(os.path.abspath(binary))
    base = {"libc6", "libstdc++6", "libgcc-s1"}
    for path in (binary, os.path.join(built, "libvraxeg-server.so.1")):
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                            subprocess.run(["readelf", "-d", path], capture_output=True,
                                           text=True).stdout)
        for library in needed:
            # A sanitizer build links its runtime; the image's build has none.
            if library.startswith(("libvraxeg-server", "libasan", "libubsan", "libtsan")):
                continue
            found = subprocess.run(["dpkg", "-S", "*/" + library], capture_output=True,
                                   text=True).stdout
            packages = {line.split(":")[0] for line in found.splitlines() if line}
            check(packages & (installed | base),
                  "%s needs %s from %s, which the image installs" % (os.path.basename(path),
                                                                    library, sorted(packages)))
    copies = [a.split() for i, a in runtime if i == "COPY"]
    for words in copies:
        check(words[0] == "--from=build" and words[1].startswith("/build/"), "COPY %s" % words)
        check(os.path.exists(os.path.join(os.path.dirname(built), words[1][len("/build/"):])),
              "the build makes %s" % words[1])
    user = [a for i, a in runtime if i == "USER"]
    check(user and re.fullmatch(r"[1-9]\d*(:[1-9]\d*)?", user[-1]), "a numeric non-root USER")
    entrypoint = json.loads([a for i, a in runtime if i == "ENTRYPOINT"][-1])
    command = json.loads([a for i, a in runtime if i == "CMD"][-1])
    check(entrypoint == ["/usr/local/bin/vraxeg-server"] and
          any(w[-1] == entrypoint[0] for w in copies), "ENTRYPOINT is the copied service")
    check(set(flags_of(command)) <= known, "CMD options: %s" % command)
    exposed = [a for i, a in runtime if i == "EXPOSE"]
    check(exposed and option(command, "--listen") == "0.0.0.0:" + exposed[-1],
          "CMD listens on the EXPOSEd port")
    ignored = open(os.path.join(source, "deploy", "Dockerfile.dockerignore")).read().split()
    check("build" in ignored and ".git" in ignored, "build trees stay out of the context")


def main():
    source, binary, app_config, certificate = sys.argv[1:5]
    known = help_options(binary)
    check({"--listen", "-c", "--threads", "--auth-token-file", "--allow-sign"} <= known,
          "--help names the options")
    test_unit(source, binary, known)
    test_kubernetes(source, binary, known, app_config, certificate)
    test_dockerfile(source, binary, known)
    print("deploy: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
