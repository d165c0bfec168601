# Sourced by the tests that render a page in headless Chromium.
# Sets $browser, or exits 77 (skipped) when no Chromium is installed.
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium not installed: skipped"
  exit 77
fi

# headless WORK ARG...: Chromium, headless, on ARG... (e.g. --dump-dom URL),
# with a fresh profile in WORK, every host unresolvable and no background
# traffic, so that a page can only show what it holds itself. Its standard
# error goes to WORK/browser.log, which is shown when it fails or takes more
# than two minutes; the test then fails.
headless() {
  local work=$1
  shift
  local sandbox=()
  # Chromium refuses to run as root with its sandbox on.
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  timeout 120 "$browser" --headless --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync \
    --host-resolver-rules="MAP * ~NOTFOUND" --user-data-dir="$work/profile" \
    "${sandbox[@]}" "$@" 2>>"$work/browser.log" || {
    cat "$work/browser.log"
    exit 1
  }
}
