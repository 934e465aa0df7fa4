#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed morrow
# from elsewhere, with the default image it finds in share/morrow/: the
# version, an eval, and morrow-bootstrap building an image from the
# installed kernel sources. Removes the prefix after.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
cd "$prefix"  # no *.image here: the installed default is used
fail() { echo "installed morrow: $*"; exit 1; }
for f in bin/morrow bin/morrow-bootstrap share/morrow/morrow.image share/morrow/morrow.sources \
         share/morrow/kernel/kernel.list share/man/man1/morrow.1 share/man/man1/morrow-bootstrap.1 \
         share/applications/morrow.desktop share/icons/hicolor/scalable/apps/morrow.svg; do
  [ -f "$f" ] || fail "$f not installed"
done
version="$("$prefix/bin/morrow" --version)"
[ "$version" = "$("$build/morrow" --version)" ] || fail "--version says '$version'"
answer="$("$prefix/bin/morrow" --headless eval '3 + 4' </dev/null)"
[ "$answer" = "7" ] || fail "eval '3 + 4' answered '$answer'"
"$prefix/bin/morrow-bootstrap" -o "$prefix/mine.image" --kernel >/dev/null || fail "morrow-bootstrap --kernel failed"
answer="$("$prefix/bin/morrow" --headless "$prefix/mine.image" eval '6 * 7' </dev/null)"
[ "$answer" = "42" ] || fail "an image built from the installed kernel answered '$answer'"
echo "installed morrow: version, eval and the installed kernel work"
