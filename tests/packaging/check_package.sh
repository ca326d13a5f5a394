#!/usr/bin/env bash
# The desktop files validate, the man pages render without warnings, and an
# install puts exactly the listed files in place.
set -euo pipefail
source_dir=$1
build_dir=$2

appstreamcli validate --no-net --pedantic "$source_dir/data/io.github.sorvane.Sorvane.metainfo.xml"
desktop-file-validate "$source_dir/data/sorvane.desktop"
# The licence the metainfo names is the one the repository carries.
grep -q '<project_license>MIT</project_license>' "$source_dir/data/io.github.sorvane.Sorvane.metainfo.xml"
head -n 1 "$source_dir/LICENSE" | grep -qx 'MIT License'
for page in sorvane sorvane-mirror; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$source_dir/data/man/$page.1" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man page $page.1: $warnings" >&2
    exit 1
  fi
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sed 's#^\./##' | sort)
expected=$(sort <<'LIST'
bin/sorvane
bin/sorvane-mirror
share/applications/sorvane.desktop
share/doc/sorvane/LICENSE
share/icons/hicolor/128x128/apps/sorvane.png
share/icons/hicolor/256x256/apps/sorvane.png
share/icons/hicolor/48x48/apps/sorvane.png
share/icons/hicolor/scalable/apps/sorvane.svg
share/man/man1/sorvane-mirror.1
share/man/man1/sorvane.1
share/metainfo/io.github.sorvane.Sorvane.metainfo.xml
share/systemd/user/sorvane-mirror.service
share/systemd/user/sorvane-mirror.timer
LIST
)
if [ "$installed" != "$expected" ]; then
  echo "installed files differ from the list:" >&2
  diff <(echo "$expected") <(echo "$installed") >&2 || true
  exit 1
fi
echo "package files valid and installed as listed"
