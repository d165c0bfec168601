#!/usr/bin/env bash
# Installs the build into a scratch folder, as a user would, and runs the
# installed programs on the example series: the corrsum dialogue on standard
# input, then corrsum-d2 on its results file. Their output must be the bytes
# that the programs in the build tree give.
#   installed_programs_test.sh prefix BUILD_DIR SOURCE_DIR VERSION HAS_COUNT
#       cmake --install into a scratch prefix
#   installed_programs_test.sh deb BUILD_DIR SOURCE_DIR VERSION HAS_COUNT
#       cpack builds the .deb into a scratch folder; dpkg-deb -x extracts it
set -uo pipefail

mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
version=$4
has_count=$5

# shellcheck source=../support/example_session.sh
source "$source_dir/tests/support/example_session.sh"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corrsum-$mode.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
die() {
  echo "FAIL: $*" >&2
  exit 1
}

case $mode in
  prefix)
    cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
      die "cmake --install: $(cat "$scratch/install.log")"
    root=$scratch/prefix
    ;;
  deb)
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
      die "cpack: $(cat "$scratch/cpack.log")"
    debs=("$scratch"/pkg/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || die "cpack made no single .deb: ${debs[*]}"
    deb=${debs[0]}
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = corrsum ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
    [ "$(field Section)" = science ] || fail "Section: $(field Section)"
    [[ "$(field Maintainer)" == *@* ]] || fail "Maintainer: $(field Maintainer)"
    [ -n "$(field Description)" ] || fail "no Description"
    # The run-time libraries, found by dpkg-shlibdeps, are those the README
    # names; a sanitizer build's own run-time libraries are not shipped.
    depends=$(field Depends)
    packaged=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }' |
               grep -v -E '^lib(a|ub|t|l)san[0-9]*$' | sort | tr '\n' ' ')
    readme=$(awk '/^### Dependencies/ { on = 1 } on && /^\|/ { exit } on' \
               "$source_dir/README.md" | tr '\n' ' ' |
             sed -n 's/.*dependencies name: \(.*\) (a test builds.*/\1/p' |
             grep -o '`[^`]*`' | tr -d '`' | sort | tr '\n' ' ')
    [ -n "$readme" ] || fail "README.md names no run-time libraries under Dependencies"
    [ "$packaged" = "$readme" ] ||
      fail "Depends names $packaged; README.md's Dependencies name $readme"
    # Everything lives in /usr/bin and /usr/share: nothing in /usr/local.
    strays=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v -E '^\./(usr/)?$|^\./usr/(bin|share)/')
    [ -z "$strays" ] || fail "files outside /usr/bin and /usr/share: $strays"
    dpkg-deb -x "$deb" "$scratch/root" || die "dpkg-deb -x $deb"
    root=$scratch/root/usr
    ;;
  *)
    die "unknown mode $mode"
    ;;
esac

# The files of an installation.
programs=(corrsum corrsum-d2)
[ "$has_count" = 1 ] && programs+=(corrsum-count)
for program in "${programs[@]}"; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is missing or not executable"
done
for page in corrsum corrsum-d2 corrsum-count; do
  gz=$root/share/man/man1/$page.1.gz
  if [ ! -f "$gz" ]; then
    fail "share/man/man1/$page.1.gz is missing"
  elif ! zcat "$gz" | cmp -s - "$source_dir/man/$page.1"; then
    fail "share/man/man1/$page.1.gz is not man/$page.1"
  fi
done
doc=$root/share/doc/corrsum
for file in README.md LICENSE docs/failures.md docs/dimension.md docs/henon.svg; do
  cmp -s "$doc/$file" "$source_dir/$file" || fail "share/doc/corrsum/$file is missing or differs"
done
# Debian's place for the licence, in its machine-readable form.
head -n 1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "share/doc/corrsum/copyright is missing or not in the machine-readable format"
grep -q '^License: MIT$' "$doc/copyright" || fail "share/doc/corrsum/copyright names no MIT licence"

# The README's session with the installed programs and with those of the
# build, each in a folder of its own.
session() { example_session "$source_dir" "$1" "$2"; }
session "$root/bin" "$scratch/installed" || die "cannot set up the session"
session "$build" "$scratch/built" || die "cannot set up the reference session"

installed=$scratch/installed
if [ "$(cat "$installed/status.txt")" != $'corrsum 0\ncorrsum-d2 0' ]; then
  fail "exit status: $(tr '\n' ' ' <"$installed/status.txt"); stderr: $(cat "$installed/errors.txt")"
fi
grep -q 'Saved file henon.M' "$installed/console.txt" || fail "corrsum did not save henon.M"
grep -q '^D2 = ' "$installed/d2.txt" || fail "corrsum-d2 gave no estimate: $(cat "$installed/d2.txt")"
for file in console.txt henon.M d2.txt henon.svg; do
  cmp -s "$installed/$file" "$scratch/built/$file" ||
    fail "$file of the installed programs differs from the build's"
done

if [ "$has_count" = 1 ]; then
  (cd "$installed" && "$root/bin/corrsum-count" --corrsum --dims 1 10 henon.dat >count.json) ||
    fail "corrsum-count exit status $?"
  /usr/bin/python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$installed/count.json" ||
    fail "corrsum-count wrote no JSON"
fi

# Where a program offers --version, it gives the project's version.
for program in corrsum-d2 corrsum-count; do
  [ -x "$root/bin/$program" ] || continue
  if "$root/bin/$program" --help 2>/dev/null | grep -q -- --version; then
    out=$("$root/bin/$program" --version) || fail "$program --version: exit status $?"
    [[ "$out" == *"$version"* ]] || fail "$program --version says '$out', not $version"
  fi
done

exit $failed
