#!/usr/bin/env bash
# deps.sh SOURCE_DIR [PACKAGE...]: Debian's source packages pinned in
# cmake/deps/versions.txt (all of them, or those named), each fetched with
# `apt-get source --download-only`, its .dsc checked against the pinned
# SHA-256 and every file against the SHA-256 the .dsc lists, then unpacked
# with Debian's patches into SOURCE_DIR/<package>. A package already
# unpacked at its pinned version is left alone, so a second run fetches
# nothing. Needs deb-src lines in apt's sources (scripts/setup.sh --cross
# adds them) and dpkg-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
versions="$root/cmake/deps/versions.txt"
[[ $# -ge 1 ]] || {
  echo "usage: $0 SOURCE_DIR [PACKAGE...]" >&2
  exit 2
}
dir=$1
shift
mkdir -p "$dir/downloads"
dir=$(cd "$dir" && pwd)

# One fetch at a time per cache: presets may configure side by side.
exec 9>"$dir/.lock"
flock 9

wanted=" $* "
fetched=0
while read -r package version sha256; do
  [[ -z "$package" || "$package" == \#* ]] && continue
  [[ $# -eq 0 || "$wanted" == *" $package "* ]] || continue
  stamp="$dir/$package.unpacked"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$version $sha256" && -d "$dir/$package" ]]; then
    continue
  fi
  upstream=${version#*:}
  dsc="$dir/downloads/${package}_${upstream}.dsc"
  if [[ ! -f "$dsc" ]] || ! echo "$sha256  $dsc" | sha256sum --check --status; then
    echo "deps: fetching $package $version"
    (cd "$dir/downloads" &&
      apt-get source --download-only -qq -o APT::Sandbox::User=root "$package=$version" >/dev/null)
  fi
  if ! echo "$sha256  $dsc" | sha256sum --check --status; then
    echo "deps: $dsc does not match the pinned SHA-256 $sha256" >&2
    exit 1
  fi
  # Every file the .dsc lists, against the checksum it gives.
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' \
    "$dsc" >"$dir/downloads/$package.sha256"
  [[ -s "$dir/downloads/$package.sha256" ]] || {
    echo "deps: $dsc lists no SHA-256 checksums" >&2
    exit 1
  }
  (cd "$dir/downloads" && sha256sum --check --quiet "$package.sha256") || {
    echo "deps: a file of $package does not match its .dsc" >&2
    exit 1
  }
  rm -rf "$dir/$package" "$dir/$package.tmp"
  # The checksums were checked above; the archive keyring is not needed.
  dpkg-source --no-check --no-copy -x "$dsc" "$dir/$package.tmp" >/dev/null
  mv "$dir/$package.tmp" "$dir/$package"
  echo "$version $sha256" >"$stamp"
  fetched=$((fetched + 1))
done <"$versions"
[[ $fetched -eq 0 ]] || echo "deps: $fetched source package(s) unpacked in $dir"
