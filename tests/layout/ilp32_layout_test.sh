#!/bin/sh
# ilp32_layout_test.sh CC INCLUDE_DIR [-IDIR...]: compiles the layout
# checks of include/vraxeg/layout.h for the ILP32 data model, as C11
# and as C99 (the checks without _Static_assert), from the public headers
# alone. The build itself checks LP64. Without 32-bit C library headers for
# CC (gcc-multilib on amd64) Debian's i686 cross compiler serves instead;
# exit 77 (skipped) when there is neither.
set -u
cc=$1
include=$2
shift 2
m32=-m32
if ! printf '#include <stdio.h>\n' | "$cc" -m32 -fsyntax-only -x c - 2>/dev/null; then
  if command -v i686-linux-gnu-gcc >/dev/null; then
    cc=i686-linux-gnu-gcc
    m32=
  else
    echo "no 32-bit C headers for $cc -m32 and no i686-linux-gnu-gcc: skipped"
    exit 77
  fi
fi
status=0
for standard in c11 c99; do
  if "$cc" $m32 -std=$standard -pedantic -Wall -Wextra -Werror -fsyntax-only -I"$include" "$@" \
      -x c "$include/vraxeg/layout.h"; then
    echo "ILP32 layout ($standard $*): as stated"
  else
    status=1
  fi
done
exit $status
