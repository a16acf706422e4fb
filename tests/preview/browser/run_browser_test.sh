#!/usr/bin/env bash
# Runs a preview page test in headless Chromium.
# Usage: run_browser_test.sh TOOL MODULE ARTEFACT_DIR [TEST]  (TOOL: the penumbrascope
# executable; TEST: the test script in this folder, preview_page.test.mjs unless given)
# Installs what is missing where it can (Debian packages as root, the npm
# packages with `npm ci`); exits 77 (skipped) only when Chromium or Node.js
# cannot be had at all.
set -euo pipefail

tool=$1 module=$2 artefacts=$3 test=${4:-preview_page.test.mjs}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

find_chromium() { command -v chromium || command -v chromium-browser || true; }

install_debian() {
  [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null || return 1
  echo "installing $*" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if [[ -z $(find_chromium) ]]; then install_debian chromium || true; fi
if ! command -v node >/dev/null; then install_debian nodejs || true; fi
if ! command -v npm >/dev/null && command -v node >/dev/null; then install_debian npm || true; fi

chromium=$(find_chromium)
if [[ -z $chromium ]]; then echo "SKIP: Chromium is not installed and cannot be installed here" >&2; exit 77; fi
if ! command -v node >/dev/null; then echo "SKIP: Node.js is not installed and cannot be installed here" >&2; exit 77; fi

if [[ ! -f $here/node_modules/playwright-core/package.json ]]; then
  command -v npm >/dev/null || { echo "SKIP: npm is not installed and cannot be installed here" >&2; exit 77; }
  # Several build trees may run this test at once; one installs, the others wait.
  (
    flock 9
    if [[ ! -f $here/node_modules/playwright-core/package.json ]]; then
      (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  ) 9>"${TMPDIR:-/tmp}/penumbrascope-npm-$(printf %s "$here" | cksum | cut -d' ' -f1).lock"
fi

mkdir -p "$artefacts"
exec node "$here/$test" \
  --tool "$tool" --module "$module" --chromium "$chromium" --artefacts "$artefacts"
