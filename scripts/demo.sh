#!/usr/bin/env bash
# The kit end to end: installs what is missing, builds, makes a development
# signing key, packs the demo configuration for it, builds and signs a demo
# package, runs the demo app on the JVM (every configuration, signing and
# encryption method, security bodies, dynamic values, a SafeExtend envelope)
# and has vraxeg-tool check every result as a backend would. Exits non-zero
# when anything failed; parts the kit does not provide yet are skipped.
#
#   bash scripts/demo.sh                     builds build/default, works in build/default/demo
#   VRAXEG_BUILD_DIR=build/x bash scripts/demo.sh   builds build/x instead
#   bash scripts/demo.sh --built DIR [--work DIR]   a tree already built (CTest runs this)
#
# The key, the package and every secret stay in the work directory (under
# build/, never committed). VRAXEG_DEMO_JVM_FLAGS adds JVM flags.
set -euo pipefail
started=$SECONDS
# Paths given on the command line are the caller's.
absolute() { [[ "$1" == /* ]] && echo "$1" || echo "$PWD/$1"; }

build="" work=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --built) build=$(absolute "${2:?--built needs a build directory}"); shift 2 ;;
    --work) work=$(absolute "${2:?--work needs a directory}"); shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | cut -c3-; exit 0 ;;
    *) echo "demo.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$(pwd)

if [[ -z "$build" ]]; then
  bash scripts/setup.sh
  if [[ -n "${VRAXEG_BUILD_DIR:-}" ]]; then
    build=$VRAXEG_BUILD_DIR
    cmake -S . -B "$build" -G Ninja -DVRAXEG_WERROR=ON >/dev/null
  else
    build=build/default
    cmake --preset default >/dev/null
  fi
  echo "== building the library, the tool and the demo app in $build"
  if ! cmake --build "$build" --target vraxeg_demo_parts >"$build/demo-build.log" 2>&1; then
    tail -n 40 "$build/demo-build.log"
    echo "demo.sh: the build failed (whole log: $build/demo-build.log)" >&2
    exit 1
  fi
fi
build=$(cd "$build" && pwd)
if [[ ! -f "$build/java/demo-paths.sh" ]]; then
  echo "demo.sh: $build is not a configured build with the Java half" >&2
  exit 1
fi
# What this build made, and the JVM it tests with (bin: the JDK's tools).
library="" tool="" component="" classpath="" java="" bin="" preload="" sanitizer_options=""
# shellcheck source=/dev/null
source "$build/java/demo-paths.sh"

work=${work:-$build/demo}
# Only a directory this script made (or an empty one) is wiped.
if [[ -d "$work" && ! -f "$work/.vraxeg-demo" && -n "$(ls -A "$work")" ]]; then
  echo "demo.sh: $work is not empty and not a demo work directory" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work"
touch "$work/.vraxeg-demo"
chmod 700 "$work"
work=$(cd "$work" && pwd)
trap 'echo "demo.sh: a step failed at line $LINENO; its log is in $work" >&2' ERR
status=0

echo "== development signing key (keytool, RSA 2048) in $work"
store_pass=demo-only-password
"$bin/keytool" -genkeypair -keyalg RSA -keysize 2048 -alias demo -storetype PKCS12 \
  -keystore "$work/demo-release.p12" -storepass "$store_pass" -keypass "$store_pass" \
  -dname "CN=VRAXeg demo release, O=Velmor" -validity 30 >"$work/keytool.log" 2>&1
"$bin/keytool" -exportcert -rfc -alias demo -keystore "$work/demo-release.p12" \
  -storepass "$store_pass" -file "$work/demo-release.pem" >>"$work/keytool.log" 2>&1
echo "  certificate $(openssl x509 -in "$work/demo-release.pem" -noout -subject 2>/dev/null || echo demo-release.pem)"

echo "== packing tools/examples/demo_config.json for that certificate (vraxeg-tool pack)"
install -m 600 tools/examples/demo_config.json "$work/config.json"
mkdir -p "$work/content/res/drawable" "$work/content/assets"
"$tool" pack --development -c "$work/config.json" --cert "$work/demo-release.pem" -o "$work/content/res/drawable/qz_11.jpg" \
  | sed 's/^/  /'
cp "$work/content/res/drawable/qz_11.jpg" "$work/content/assets/qz_11.jpg"

echo "== building and signing the demo package (jar, jarsigner)"
"$bin/jar" --create --file "$work/unsigned.apk" -C "$work/content" .
"$bin/jarsigner" -keystore "$work/demo-release.p12" -storepass "$store_pass" \
  -signedjar "$work/demo.apk" "$work/unsigned.apk" demo >"$work/jarsigner.log" 2>&1
echo "  $work/demo.apk: $("$bin/jar" --list --file "$work/demo.apk" | tr '\n' ' ')"

# Device facts the library reads on the host (a device has its own).
cat >"$work/build.prop" <<'EOF'
ro.product.board=demo-board
ro.product.brand=Velmor
ro.product.device=demo
ro.build.display.id=DEMO.1.1.1
ro.build.version.incremental=1
ro.product.manufacturer=Velmor
ro.product.model=Demo Phone
ro.product.name=demo_phone
ro.build.version.release=13
ro.build.version.sdk=33
ro.build.tags=release-keys
EOF

echo "== the demo app on the JVM (libjsig.so preloaded)"
mkdir -p "$work/external" "$work/data"
app_status=0
# shellcheck disable=SC2086  # flag lists
env LD_PRELOAD="$preload" $sanitizer_options VRAXEG_SYSTEM_PROPERTIES="$work/build.prop" \
  EXTERNAL_STORAGE="$work/external" \
  "$java" ${VRAXEG_DEMO_JVM_FLAGS:-} -Dcom.velmor.securityjni.library="$library" \
  -Dcom.velmor.host.dataRoot="$work/data" -Djava.io.tmpdir="$work" \
  -cp "$classpath" com.velmor.demo.DemoApp "$work/demo.apk" "$work/results.json" "$component" \
  || app_status=$?

echo "== the backend: vraxeg-tool checks what the app returned"
python3 scripts/demo_backend.py --tool "$tool" --config "$work/config.json" \
  --cert "$work/demo-release.pem" --package "$work/demo.apk" --results "$work/results.json" \
  --receiver-key "$root/tests/data/safe_extend/development_receiver_key.pem" \
  --app-status "$app_status" --seconds-so-far $((SECONDS - started)) || status=$?
exit "$status"
