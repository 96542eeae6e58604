#!/usr/bin/env bash
# android_libs.sh [OUT]: the library for the four Android ABIs with the NDK
# that ANDROID_NDK names: each android-<abi> preset configured (its
# dependencies built from Debian's sources with the NDK's toolchain file),
# built and installed into OUT (default build/android) as
# jniLibs/<abi>/libVRAXeg-1.1.1.so, the layout an app's src/main takes.
# Each library is then checked: it needs only bionic's libc, libm and libdl,
# hides everything of its archives, has no text relocations and aligns its
# segments to 16 KB pages.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/android}
if [[ -z "${ANDROID_NDK:-}" || ! -f "$ANDROID_NDK/build/cmake/android.toolchain.cmake" ]]; then
  echo "android_libs.sh: set ANDROID_NDK to an NDK (r23 or later)" >&2
  exit 2
fi
readelf=$(ls "$ANDROID_NDK"/toolchains/llvm/prebuilt/*/bin/llvm-readelf 2>/dev/null | head -n1)
readelf=${readelf:-readelf}

for abi in arm64-v8a armeabi-v7a x86 x86_64; do
  echo "== $abi"
  cmake --preset "android-$abi" >/dev/null
  cmake --build --preset "android-$abi"
  cmake --install "build/android-$abi" --prefix "$out" >/dev/null
  library="$out/jniLibs/$abi/libVRAXeg-1.1.1.so"
  python3 tests/exports/self_contained_test.py "$readelf" "$library" libc.so libm.so libdl.so
  if "$readelf" -lW "$library" | awk '$1 == "LOAD" && $NF != "0x4000" { bad = 1 } END { exit !bad }'; then
    echo "$library: a LOAD segment is not aligned to 16 KB" >&2
    exit 1
  fi
done
find "$out/jniLibs" -name '*.so' -exec ls -l {} +
