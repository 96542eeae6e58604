#!/usr/bin/env bash
# Builds and runs every test: the fuzz targets for a few seconds each, then
# the whole suite in the normal build (warnings as errors), again with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the native suites
# with ThreadSanitizer (the tsan preset, no JVM tests), clang-tidy over every
# source (.clang-tidy), the .clang-format style check, then the build
# without a JDK and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --cross

for preset in fuzz default asan tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# clang-tidy over every source the default build compiles, and the fuzz
# targets in the fuzz build; a finding fails the run.
echo "== clang-tidy"
for tidy in "build/default $PWD/(src|tools|tests|bench|java|server|docs)/" "build/fuzz $PWD/fuzz/"; do
  read -r dir files <<<"$tidy"
  if ! run-clang-tidy -p "$dir" -j "$(nproc)" -quiet "$files" >build/clang-tidy.log 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' build/clang-tidy.log | grep -v "^clang-tidy" >&2
    exit 1
  fi
done

# The tree keeps its .clang-format style.
echo "== clang-format"
git ls-files -z '*.cc' '*.h' '*.c' | xargs -0 clang-format --style=file --dry-run -Werror

# Without a JDK (-DVRAXEG_JAVA=OFF), as a server build: no JDK program on
# the PATH, JAVA_HOME naming nothing, and no JDK path in the configuration.
echo "== nojava"
no_jdk_path=$(python3 scripts/path_without_jdk.py build/path-without-jdk)
no_jdk=(env PATH="$no_jdk_path" JAVA_HOME=/nonexistent)
"${no_jdk[@]}" cmake --preset nojava --no-warn-unused-cli -DJAVA_HOME=/nonexistent >/dev/null
if grep -n "/jvm/\|javac\|jni\.h" build/nojava/CMakeCache.txt; then
  echo "nojava: the configuration reached a JDK" >&2
  exit 1
fi
"${no_jdk[@]}" cmake --build --preset nojava
"${no_jdk[@]}" ctest --preset nojava

# The self-contained library (dependencies built from Debian's sources and
# linked in; kept in each build tree, so a second run only rebuilds what
# changed) for the four processors apps run on, with the native suites on
# each: i686 natively, the ARM builds under qemu-user on the ABIs' baseline
# processors (scripts/test_arm64_jvm.sh runs the JVM tests on an arm64
# JDK, too slow under emulation for this run). The four configure steps,
# which build the dependencies (mostly serial configure scripts), run side
# by side.
cross_presets=(selfcontained cross-i686 cross-arm64 cross-armv7)
declare -A configuring
for preset in "${cross_presets[@]}"; do
  mkdir -p build
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 &
  configuring[$preset]=$!
done
for preset in "${cross_presets[@]}"; do
  if ! wait "${configuring[$preset]}"; then
    cat "build/$preset.configure.log" >&2
    exit 1
  fi
done
for preset in "${cross_presets[@]}"; do
  echo "== $preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
