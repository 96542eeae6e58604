#!/usr/bin/env python3
"""The shipped library holds none of the host-only code.

Usage: host_code_absent_test.py NM LIBRARY HOST_ARCHIVE

Every routine and object that the host library defines with external
linkage must be absent from the shared library's whole symbol table
(internal symbols included: the build keeps it), and so must the routines
named below, one of each host-only unit.
"""
import subprocess
import sys

# Demangled prefixes: the server's verifier, the image writer, the
# envelope opener and its PEM key reader, the body and stored-text openers.
HOST_ROUTINES = [
    "vraxeg::server::GetZubSignByte(",
    "vraxeg::server::AnswersMatch(",
    "vraxeg::WriteImage(",
    "vraxeg::OpenSafeExtendEnvelope(",
    "vraxeg::ReadRsaPrivateKeyPem(",
    "vraxeg::ReadRsaPrivateKeyDer(",
    "vraxeg::OpenBody(",
    "vraxeg::OpenStoredText(",
]


# Helpers the compiler emits into every object that needs them (the PIC
# thunks of 32-bit x86), so into both sides.
COMPILER_MADE = ("__x86.get_pc_thunk.",)


def nm(tool, path, *flags):
    """The lines of nm's POSIX listing of path: "name type [value size]"."""
    result = subprocess.run([tool, "--format=posix", *flags, path], check=True,
                            capture_output=True, text=True)
    return [line for line in result.stdout.splitlines() if line and not line.endswith(":")]


def kinds(lines):
    """{mangled name: type letters} of a listing without -C."""
    table = {}
    for line in lines:
        name, kind = line.split()[:2]
        table.setdefault(name, set()).add(kind)
    return table


def main():
    tool, library, archive = sys.argv[1:4]
    host = kinds(nm(tool, archive, "--defined-only"))
    shipped = kinds(nm(tool, library))
    if not shipped:
        print(f"{library} has no symbol table: test the unstripped build")
        return 1

    host_names = {name for name, kind in host.items()
                  if kind & set("TDRB") and not name.startswith(COMPILER_MADE)}
    failures = [f"host symbol in the library: {name}" for name in sorted(host_names & shipped.keys())]
    host_text = nm(tool, archive, "--defined-only", "-C")
    shipped_text = nm(tool, library, "-C")
    for routine in HOST_ROUTINES:
        if not any(line.startswith(routine) for line in host_text):
            failures.append(f"{routine} is not in the host library any more: update the list")
        failures += [f"host routine in the library: {line}" for line in shipped_text
                     if line.startswith(routine)]
    if not host_names:
        failures.append(f"{archive} defines nothing")
    for failure in failures:
        print(failure)
    print(f"{len(host_names)} host symbols, {len(shipped)} library symbols, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
