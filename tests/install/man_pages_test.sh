#!/usr/bin/env bash
# The manual pages pass both formatters' checks without a single message, and
# every option a program lists in its --help is described in its page.
#   man_pages_test.sh MAN_DIR CORRSUM_D2 [CORRSUM_COUNT]
set -uo pipefail

man_dir=$1
d2=$2
count=${3:-}
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

for tool in mandoc groff; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing (tools/install-test-deps.sh installs it)" >&2
    exit 1
  fi
done

for page in corrsum corrsum-d2 corrsum-count; do
  file="$man_dir/$page.1"
  [ -f "$file" ] || { fail "$file is missing"; continue; }
  # -W style reports everything mandoc knows, down to matters of style.
  out=$(mandoc -T lint -W style "$file" 2>&1) || fail "mandoc exit status $? on $page.1"
  [ -z "$out" ] || fail "mandoc on $page.1:"$'\n'"$out"
  out=$(groff -ww -z -man "$file" 2>&1) || fail "groff exit status $? on $page.1"
  [ -z "$out" ] || fail "groff on $page.1:"$'\n'"$out"
  # Every page has the sections a reader looks for.
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -qx "\\.SH \"\\?$section\"\\?" "$file" || fail "$page.1 has no $section section"
  done
done

# Each long option of the program's --help has an entry of its own in the
# page: a tagged paragraph (.TP or .TQ) whose tag names it as \-\-name.
check_options() {
  local program=$1 page=$2 help option tags
  help=$("$program" --help) || { fail "$program --help: exit status $?"; return; }
  tags=$(awk 'tag { print; tag = 0 } /^\.T[PQ]/ { tag = 1 }' "$man_dir/$page.1")
  for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qE -- "${option//-/\\\\-}([^a-z0-9\\]|\\\\-[^a-z]|$)" <<<"$tags" ||
      fail "$page.1 has no entry for $option of $program --help"
  done
}
check_options "$d2" corrsum-d2
[ -z "$count" ] || check_options "$count" corrsum-count

exit $failed
