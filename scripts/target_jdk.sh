#!/usr/bin/env bash
# target_jdk.sh DIR ARCH: Debian's OpenJDK 17 for another architecture
# (arm64), unpacked under DIR, not installed: the packages are fetched with
# apt-get download through an apt state of DIR's own (its own lists for
# ARCH, nothing of the machine's apt state changed) and opened with
# dpkg-deb -x, together with the one library the JVM needs that the cross
# C library does not hold (zlib). Its class files run the jars the host's
# JDK compiles (release 17). Prints the JDK's directory; a second run only
# prints it.
#
# Each program of the JDK's bin/ becomes a host script that runs it under
# qemu-user through the target's loader (Debian's cross C library in
# /usr/<triplet>), with the JDK's libjsig.so preloaded: the JDK then runs
# from the host as it is, and so does a JVM test that starts bin/java again.
set -euo pipefail
[[ $# -eq 2 ]] || {
  echo "usage: $0 DIR ARCH" >&2
  exit 2
}
mkdir -p "$1"
dir=$(cd "$1" && pwd)
arch=$2
jdk="$dir/root/usr/lib/jvm/java-17-openjdk-$arch"
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static loader=ld-linux-aarch64.so.1 ;;
  *)
    echo "target_jdk: no emulator known for $arch" >&2
    exit 2
    ;;
esac
stamp="$dir/unpacked"
if [[ -f "$stamp" && "$(cut -d' ' -f1 "$stamp")" == "$arch" && -x "$jdk/bin/java" ]]; then
  echo "$jdk"
  exit 0
fi

exec 9>"$dir/.lock"
flock 9
apt_state="$dir/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$dir/debs"
touch "$apt_state/status"
apt_options=(-o "Dir::State::Lists=$apt_state/lists" -o "Dir::State::status=$apt_state/status"
  -o "Dir::Cache=$apt_state/cache" -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
  -o APT::Sandbox::User=root -qq)
echo "target_jdk: fetching OpenJDK 17 for $arch" >&2
apt-get "${apt_options[@]}" update >&2
rm -f "$dir"/debs/*.deb
(cd "$dir/debs" && apt-get "${apt_options[@]}" download \
  "openjdk-17-jre-headless:$arch" "openjdk-17-jdk-headless:$arch" "zlib1g:$arch" >&2)

rm -rf "$dir/root"
for deb in "$dir"/debs/*_"$arch".deb; do
  dpkg-deb -x "$deb" "$dir/root"
done
# The packages link into /etc and /usr by absolute paths: point those links
# into the unpacked tree instead, where the target is there.
find "$dir/root" -type l | while read -r link; do
  target=$(readlink "$link")
  if [[ "$target" == /* && -e "$dir/root$target" ]]; then
    ln -sfn "$dir/root$target" "$link"
  fi
done
[[ -x "$jdk/bin/java" ]] || {
  echo "target_jdk: no java in $jdk" >&2
  exit 1
}
qemu_path=$(command -v "$qemu") || {
  echo "target_jdk: $qemu not found (scripts/setup.sh --cross)" >&2
  exit 1
}
mkdir -p "$jdk/target-bin"
for program in "$jdk"/bin/*; do
  [[ -f "$program" && ! -L "$program" ]] || continue
  name=$(basename "$program")
  mv "$program" "$jdk/target-bin/$name"
  cat >"$program" <<EOF
#!/bin/sh
exec '$qemu_path' -L /usr/$triplet /usr/$triplet/lib/$loader \\
  --preload '$jdk/lib/libjsig.so' --library-path '$dir/root/lib/$triplet' \\
  '$jdk/target-bin/$name' "\$@"
EOF
  chmod 755 "$program"
done
(cd "$dir/debs" && echo "$arch" *.deb) >"$stamp"
echo "$jdk"
