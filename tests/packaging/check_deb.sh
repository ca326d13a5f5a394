#!/usr/bin/env bash
# Makes the Debian package from a build tree (cpack) and checks it: lintian
# reports no error and no warning, Depends names the package of every library
# the programs link and xdg-utils, the programs are stripped and start, the
# copyright file carries the licence machine-readably, the changelog matches
# the version, a systemd unit starts a program of the package (and passes
# systemd-analyze verify, with a sandbox rated below 5.0), and the
# package holds what an install lays out, in Debian's shape (compressed manual
# pages, the licence as the copyright file).
#   check_deb.sh SOURCE_DIR BUILD_DIR [OUT_DIR]   (OUT_DIR keeps the .deb)
set -euo pipefail
source_dir=$1
build_dir=$2
out_dir=${3:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$out_dir" ]; then
  out_dir=$work/out
fi
mkdir -p "$out_dir"
rm -f "$out_dir"/sorvane_*.deb

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$out_dir" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$out_dir"/sorvane_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single sorvane_*.deb in $out_dir"
fi
deb=${debs[0]}

# Root is warned about; that line is not a finding.
if ! lintian --fail-on error,warning --display-level ">=info" "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian found errors or warnings in $deb"
fi
grep -v '^running with root privileges' "$work/lintian.log" || true

version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
root=$work/root
dpkg-deb -x "$deb" "$root"

# Depends: xdg-utils (the row menu's "open folder"), and the package owning
# each library a program names, as dpkg-shlibdeps found them.
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (|].*//')
grep -qx 'xdg-utils' <<<"$names" || fail "Depends lacks xdg-utils: $depends"
: >"$work/libraries"
for program in sorvane sorvane-mirror; do
  binary=$root/usr/bin/$program
  [ -x "$binary" ] || fail "no usr/bin/$program in the package"
  description=$(file -b "$binary")
  [[ $description == *", stripped"* ]] || fail "usr/bin/$program is not stripped: $description"
  if readelf -S "$binary" | grep -q '\.comment'; then
    fail "usr/bin/$program keeps its .comment section"
  fi
  readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
  [ -s "$work/needed" ] || fail "usr/bin/$program names no library"
  while read -r soname; do
    path=$(ldd "$binary" | awk -v so="$soname" '$1 == so && $2 == "=>" { print $3 } $1 ~ "/" so "$" { print $1 }' | head -n 1)
    [ -n "$path" ] || fail "$soname of usr/bin/$program is not found on this system"
    echo "$path" >>"$work/libraries"
  done <"$work/needed"
  out=$(QT_QPA_PLATFORM=offscreen "$binary" --version)
  [ "$out" = "$program ${version%-*}" ] || fail "usr/bin/$program --version says '$out', the package is $version"
done
# dpkg knows a library by the path its package ships, with or without /usr
# in front (the merged /usr makes both reach it): ask for every spelling at once.
sort -u "$work/libraries" -o "$work/libraries"
while read -r path; do
  printf '%s\n' "$path" "${path#/usr}" "/usr$path"
done <"$work/libraries" | sort -u | xargs dpkg -S 2>/dev/null >"$work/owners" || true
while read -r path; do
  owner=$(awk -v a="$path" -v b="${path#/usr}" -v c="/usr$path" \
    '{ p = $0; sub(/^[^ ]+ /, "", p) } p == a || p == b || p == c { sub(/:.*/, "", $1); print $1; exit }' "$work/owners")
  [ -n "$owner" ] || fail "no package owns $path"
  grep -qx "$owner" <<<"$names" || fail "Depends lacks $owner (for $path): $depends"
done <"$work/libraries"

# A systemd unit starts a program the package holds (the package's prefix,
# not the one the build tree was configured with).
while IFS= read -r -d '' unit; do
  while read -r command; do
    [ -x "$root$command" ] || fail "${unit#"$root"/} starts $command, which the package does not hold"
  done < <(sed -n 's/^ExecStart=[-@:+!]*\([^ ]*\).*/\1/p' "$unit")
done < <(find "$root" -name '*.service' -print0)

# systemd's own reading of the packaged units, and the sandbox's rating for a
# user service, where systemd-analyze is at hand: the programs are asked for
# in the unpacked root (verify checks that ExecStart's program is there).
if command -v systemd-analyze >/dev/null; then
  units=$work/units
  mkdir -p "$units" "$work/runtime"
  chmod 700 "$work/runtime"
  sed "s#^ExecStart=\([-@:+!]*\)/#ExecStart=\1$root/#" "$root/usr/share/systemd/user/sorvane-mirror.service" \
    >"$units/sorvane-mirror.service"
  cp "$root/usr/share/systemd/user/sorvane-mirror.timer" "$units/"
  if ! said=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --man=no \
      "$units/sorvane-mirror.service" "$units/sorvane-mirror.timer" 2>&1) || [ -n "$said" ]; then
    fail "systemd-analyze verify: $said"
  fi
  rating=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze security --offline=true --user \
    "$units/sorvane-mirror.service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$rating" ] || fail "systemd-analyze security gave no rating"
  awk -v r="$rating" 'BEGIN { exit !(r < 5.0) }' || fail "the user service's exposure is $rating (at most 5.0 wanted)"
  echo "sorvane-mirror.service: systemd-analyze verify clean, exposure $rating"
fi

# The copyright file: machine-readable, naming MIT, its licence text the
# repository's word for word.
copyright=$root/usr/share/doc/sorvane/copyright
[ -f "$copyright" ] || fail "no usr/share/doc/sorvane/copyright"
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$copyright" || fail "the copyright file does not name MIT"
# The text is the stand-alone licence paragraph, the last "License: MIT".
awk '/^License: MIT$/ { start = NR } { line[NR] = $0 } END { for (i = start + 1; i <= NR; i++) print line[i] }' \
  "$copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
tail -n +3 "$source_dir/LICENSE" | diff - "$work/licence" >&2 || fail "the copyright file's licence text differs from LICENSE"

# The changelog names the package's version.
changelog=$root/usr/share/doc/sorvane/changelog.Debian.gz
[ -f "$changelog" ] || fail "no usr/share/doc/sorvane/changelog.Debian.gz"
zcat "$changelog" >"$work/changelog"
logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$logged" = "$version" ] || fail "the changelog's newest version is $logged, the package's $version"

# What an install lays out, in the package's shape.
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
expected=$( (cd "$prefix" && find . -type f -o -type l) | sed 's#^\./#usr/#' \
  | sed 's#^\(usr/share/man/man[0-9]/.*\)$#\1.gz#' \
  | grep -vx 'usr/share/doc/sorvane/LICENSE'
  printf '%s\n' usr/share/doc/sorvane/copyright usr/share/doc/sorvane/changelog.Debian.gz \
    usr/share/lintian/overrides/sorvane)
expected=$(sort <<<"$expected")
packaged=$( (cd "$root" && find . -type f -o -type l) | sed 's#^\./##' | sort)
if [ "$packaged" != "$expected" ]; then
  echo "the package's files differ from the install's:" >&2
  diff <(echo "$expected") <(echo "$packaged") >&2 || true
  exit 1
fi
echo "$deb: $version, Depends: $depends"
