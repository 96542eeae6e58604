#!/usr/bin/env python3
"""The tool's command line as a Unix tool's: exit codes (0 success, 1 a
refusal or mismatch, 2 a usage error), messages that name
what is wrong, --help as a manual, the bash completion the build wrote,
which must offer every command and option that --help lists and complete
as bash runs it, and the manual page the build wrote, which must render
without a warning and hold every command, option and help text of --help.

Usage: command_line_test.py <vraxeg-tool> <the completion the build wrote>
                            <the manual page the build wrote>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)
    return ok


def run(tool, *args, stdin=None):
    p = subprocess.run([tool] + list(args), input=stdin, capture_output=True, text=True,
                       errors="replace")
    return p.returncode, p.stdout, p.stderr


def commands_of(help_text):
    """The command names under Subcommands: in the tool's --help."""
    section = help_text.split("Subcommands:", 1)[1]
    names = []
    for line in section.splitlines()[1:]:
        m = re.match(r"  ([a-z][a-z0-9-]*)\s", line)
        if not m:
            break
        names.append(m.group(1))
    return names


def options_of(help_text):
    """Every option name of an Options: section (-c, --config, ...)."""
    section = help_text.split("Options:", 1)[1].split("\n\n", 1)[0]
    names = []
    for line in section.splitlines():
        m = re.match(r"  (-[^ ]+)", line)
        if m:
            names += m.group(1).split(",")
    return names


def option_lines_of(help_text):
    """(names, description) of every line of the Positionals: and Options:
    sections; the description is None where the names fill its column."""
    out = []
    for title in ("Positionals:", "Options:"):
        if title not in help_text:
            continue
        for line in help_text.split(title, 1)[1].split("\n\n", 1)[0].splitlines():
            m = re.match(r"  (\S+)", line)
            if not m:
                continue
            d = re.match(r"  \S.*?\s{2,}(\S.*)$", line)
            out.append((m.group(1).split(","), d.group(1) if d else None))
    return out


def words(text):
    return " ".join(text.split())


def compact(text):
    """text without its white space: the page may break a line where a word
    of --help goes on (after a colon within an exception text)."""
    return "".join(text.split())


def complete(script, *words):
    """What the completion offers for the command line words (the last one
    being completed), run in bash as it runs it on a tab."""
    line = " ".join(words)
    program = (
        'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
        'COMP_LINE="%s"; COMP_POINT=${#COMP_LINE}; _vraxeg_tool; printf "%%s\\n" "${COMPREPLY[@]}"'
        % line.replace('"', '\\"'))
    p = subprocess.run(["bash", "-c", program, "bash", script, "vraxeg-tool", *words],
                       capture_output=True, text=True)
    return p.returncode, [w for w in p.stdout.split("\n") if w]


def test_usage_errors(tool, work):
    config = os.path.join(work, "config.json")
    with open(config, "w") as f:
        f.write('{"appKeys": [{"key": "21646297", "secret": "s"}]}')
    os.chmod(config, 0o600)
    missing = os.path.join(work, "missing.apk")
    # (arguments, exit code, what standard error holds)
    cases = [
        ([], 2, "a command is required: pack inspect check"),
        (["frobnicate"], 2, 'unknown command "frobnicate"; the commands are pack'),
        (["chek", "-p", "x.apk"], 2, "(did you mean check?)"),
        (["--frob", "check"], 2, "unknown option --frob"),
        (["check", "--pakage", "x.apk"], 2, "check: unknown option --pakage (did you mean "
                                            "--package?)"),
        (["check", "-p"], 2, "check: --package needs a value"),
        (["check"], 2, "check: --package is required"),
        (["check", "-p", "x.apk", "extra"], 2, 'check: unexpected argument "extra"'),
        (["check", "-p", "x.apk", "--sdk", "abc"], 2, '--sdk: "abc" is not a positive whole '
                                                      'number'),
        (["--max-input", "0", "check", "-p", "x.apk"], 2, '"0" is not a positive whole number'),
        (["open-token", "--imsi", "1", "--key-text", "k", "--suite", "1", "--cert", "c",
          "--token", "t"], 2, "open-token: --imei is required"),
        (["open-envelope", "-k", "k.pem", "--a", "a", "--b", "b"], 2,
         "give exactly one of --envelope and --envelope-file"),
        (["verify", "-c", config, "-m", "PutN", "--data", "a"], 2, "exactly one of --expect"),
        (["verify", "-c", config, "-m", "PutN", "--expct", "x"], 2,
         "verify: unknown option --expct (did you mean --expect?)"),
        (["sign", "-c", config, "-m", "getZubSignByte", "--data-hex", "zz"], 2,
         "--data-hex: not hex digits"),
        (["completion", "--shell", "fish"], 2, "--shell"),
        # The command line is right; the input is refused.
        (["check", "-p", missing], 1, "cannot read %s: No such file or directory" % missing),
        (["check", "-p", work], 1, "cannot read %s" % work),
        (["inspect", "-i", missing, "--cert", missing], 1,
         "cannot read the certificate source %s: No such file or directory" % missing),
        (["sign", "-c", missing, "-m", "PutN"], 1,
         "cannot read the configuration %s: No such file or directory" % missing),
    ]
    for args, code, expected in cases:
        rc, out, err = run(tool, *args)
        check(rc == code and expected in err and (code != 2 or out == ""),
              "%s: rc %d (want %d), %s" % (" ".join(args) or "(nothing)", rc, code, err.strip()))
        if code == 2:
            command = next((a for a in args if not a.startswith("-") and a != "0"), None)
            known = command in ("check", "open-token", "open-envelope", "verify", "sign",
                                "completion")
            hint = "`vraxeg-tool %s--help`" % (command + " " if known else "")
            check(hint in err, "%s: the usage error says where the options are: %s" %
                  (args, err.strip()))
    # A mismatch and a typo are told apart by their exit codes.
    rc, out, _ = run(tool, "verify", "-c", config, "-m", "getZubSignByte", "--data", "a",
                     "--expect", "0" * 32)
    check(rc == 1 and out == "mismatch\n", "verify of another value: rc %d, %s" % (rc, out))


def test_help(tool):
    rc, text, _ = run(tool, "--help")
    check(rc == 0, "--help exits 0")
    check(text.startswith("vraxeg-tool: ") and "Usage: vraxeg-tool " in text,
          "--help names the tool itself, not the path it was run by")
    for words in ("Exit status", "  0  success", "  1  a refusal, a mismatch or a failed check",
                  "  2  a usage error", "--verbose", "docs/error-codes.md", "Configuration file",
                  "Check record"):
        check(words in text, "--help holds %r" % words)
    commands = commands_of(text)
    check({"pack", "inspect", "check", "open-token", "open-envelope", "open-stored", "sign",
           "verify", "serve", "explain", "completion"} <= set(commands),
          "--help lists the commands: %s" % commands)
    for command in commands:
        rc, text, _ = run(tool, command, "--help")
        check(rc == 0 and ("Usage: vraxeg-tool %s" % command) in text, command + " --help")
    for command in ("check", "inspect", "open-envelope", "open-stored", "pack"):
        rc, text, _ = run(tool, command, "--help")
        check("--json" in options_of(text), command + " --help offers --json")


def test_completion(tool, script):
    rc, fresh, _ = run(tool, "completion")
    check(rc == 0 and open(script).read() == fresh,
          "the completion the build wrote is what the tool writes now")
    _, text, _ = run(tool, "--help")
    commands = commands_of(text)
    body = fresh
    for command in commands:
        _, help_text, _ = run(tool, command, "--help")
        options = options_of(help_text)
        m = re.search(r"\n    %s\)\n      words=\"([^\"]*)\"" % re.escape(command), body)
        offered = set(m.group(1).split()) if m else set()
        check(m is not None and set(options) <= offered,
              "the completion of %s offers %s (it has %s)" % (command, options, sorted(offered)))
    global_options = options_of(text)

    work = tempfile.mkdtemp(prefix="vraxeg-completion-")
    try:
        for name in ("app-release.apk", "app-upload.apk", "notes.txt"):
            open(os.path.join(work, name), "w").close()
        apk = os.path.join(work, "app-")
        # (words typed, the last being completed; what must be offered; what must not)
        cases = [
            (["ch"], ["check"], ["pack"]),
            ([""], commands + global_options, []),
            (["--max-input", "5", "pa"], ["pack"], []),
            (["check", "--sh"], ["--show-secrets"], []),
            (["check", "--"], ["--package", "--config", "--cert", "--sdk", "--json",
                               "--verbose", "--max-input"], ["--image", "--token"]),
            (["check", "-p", apk], [apk + "release.apk", apk + "upload.apk"],
             [os.path.join(work, "notes.txt")]),
            (["open-token", "--imei", "1", "--im"], ["--imei", "--imsi"], ["--image"]),
            (["inspect", "--json", "--c"], ["--cert"], ["--config"]),
            (["frobnicate", "--"], [], ["--package"]),
        ]
        for words, offered, absent in cases:
            rc, got = complete(script, *words)
            check(rc == 0 and set(offered) <= set(got) and not set(absent) & set(got),
                  "completing %r offers %s: %s" % (" ".join(words), offered, got))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def render(page):
    """groff's warnings and the page as man shows it, on one page, in plain text."""
    p = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-rcR=1", "-P-cbou", page],
                       capture_output=True, text=True)
    return p.returncode, p.stderr, p.stdout


def blocks_of(rendered):
    """Each section (NAME, ...) and each command's subsection (pack, profile
    new, ...) of a rendered page: its heading and its text."""
    blocks, heading = {}, None
    for line in rendered.splitlines():
        m = re.match(r"^(?:   )?(\S.*)$", line)
        if m:
            heading = m.group(1).strip()
            blocks[heading] = ""
        elif heading is not None:
            blocks[heading] += line + "\n"
    return blocks


def test_manual(tool, page):
    rc, fresh, _ = run(tool, "manual")
    check(rc == 0 and open(page).read() == fresh,
          "the manual page the build wrote is what the tool writes now")
    rc, warnings, rendered = render(page)
    check(rc == 0 and warnings == "", "the manual page renders without warnings: %s" % warnings)
    blocks = blocks_of(rendered)
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
                    "ENVIRONMENT", "FILES", "SEE ALSO"):
        check(section in blocks, "the manual page has a section %s" % section)
    check(words(blocks.get("NAME", "")).startswith("vraxeg-tool - "), "NAME: %r" % blocks.get("NAME"))
    check("TMPDIR" in blocks.get("ENVIRONMENT", ""), "ENVIRONMENT names TMPDIR")
    see_also = blocks.get("SEE ALSO", "")
    check("README.md" in see_also and "docs/" in see_also, "SEE ALSO: %r" % see_also)
    everything = compact(rendered)
    lines = {words(line) for line in rendered.splitlines()}

    _, text, _ = run(tool, "--help")
    # The exit codes as --help gives them, each with its whole meaning.
    status = re.search(r"Exit status[^\n]*\n((?:  .*\n)+)", text).group(1)
    codes = re.findall(r"  (\d)  (.*(?:\n     .*)*)", status)
    check([c for c, _ in codes] == ["0", "1", "2"], "--help lists exit codes 0, 1, 2: %s" % codes)
    for code, meaning in codes:
        check(compact(code + meaning) in compact(blocks.get("EXIT STATUS", "")),
              "EXIT STATUS gives %s: %s" % (code, words(meaning)))

    # Every command (a command's commands too) in its own subsection with
    # its description, each option and positional with its help, and every
    # paragraph its --help holds after them somewhere in the page.
    pending = [([], text)]
    seen = set()
    while pending:
        path, help_text = pending.pop(0)
        name = " ".join(path)
        raw = blocks.get(name if path else "OPTIONS", "")
        block = words(raw)
        where = name or "the tool's options"
        check(block != "", "the manual page has a subsection %s" % where)
        # The words that head an option's entry ("-c, --config TEXT").
        tags = set()
        for line in raw.splitlines():
            if re.match(r"^ {7}\S", line) and not line.strip().startswith(("vraxeg-tool", "[")):
                tags |= set(re.split(r",? ", line.strip()))
        seen.add(name)
        if path:
            description = help_text.split("\n", 1)[0]
            check(compact(description) in compact(block), "%s: the description %r" % (where, description))
        for names, description in option_lines_of(help_text):
            if path and names == ["-h", "--help"]:
                continue
            for option in names:
                check(option in tags, "%s: the option %s heads its entry" % (where, option))
            if description is not None:
                check(compact(description) in compact(block),
                      "%s: %s with its help %r" % (where, names, description))
        footer = help_text.split("\n\n")
        for paragraph in footer[1:]:
            if paragraph.startswith(("Options:", "Positionals:", "Subcommands:")):
                continue
            check(compact(paragraph) in everything,
                  "%s: the paragraph %r" % (where, paragraph[:60]))
            # Indented lines that are no list entry keep their lines.
            in_list = False
            for line in paragraph.splitlines():
                in_list = bool(re.match(r"  \S+  \S", line)) or (in_list and line.startswith("   "))
                if line.startswith("  ") and not in_list:
                    check(words(line) in lines,
                          "%s: the line %r is kept as it is" % (where, line.strip()))
        if "Subcommands:" in help_text:
            for command in commands_of(help_text):
                _, sub_help, _ = run(tool, *(path + [command, "--help"]))
                pending.append((path + [command], sub_help))
    check({"pack", "check", "serve", "profile new", "profile show", "completion",
           "manual"} <= seen, "the manual page's commands were read from --help: %s" % seen)


def main():
    tool, script, page = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="vraxeg-command-line-")
    try:
        test_usage_errors(tool, work)
        test_help(tool)
        test_completion(tool, script)
        test_manual(tool, page)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("command line: %s" % ("%d failures" % len(failures) if failures else "all passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
