#!/usr/bin/env bash
# The package mirror that register_qemu_i386.sh takes bookworm-backports
# from: the one the system's own apt sources name for bookworm main, in
# either form of apt's source files.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect NAME EXPECTED: the answer for the sources now in $scratch/apt.
expect() {
    local got
    got=$(APT_DIR="$scratch/apt" bash -c "source '$here/../../scripts/register_qemu_i386.sh'; bookworm_main_source" || true)
    if [[ "$got" == "$2" ]]; then echo "passed: $1"; else echo "FAILED: $1: \"$got\", not \"$2\""; failures=$((failures + 1)); fi
    rm -rf "$scratch/apt"
    mkdir -p "$scratch/apt/sources.list.d"
}
mkdir -p "$scratch/apt/sources.list.d"

cat >"$scratch/apt/sources.list" <<'SOURCES'
# deb file:/srv/commented/debian bookworm main
deb-src file:/srv/source-only/debian bookworm main
deb file:/srv/security/debian-security bookworm-security main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] file:/srv/mirror/debian bookworm contrib main
SOURCES
expect "one-line form, with options, after lines that do not count" "file:/srv/mirror/debian"

cat >"$scratch/apt/sources.list.d/debian.sources" <<'SOURCES'
Types: deb
URIs: file:/srv/disabled/debian
Suites: bookworm
Components: main
Enabled: no

# the proxy this machine goes through
Types: deb-src deb
URIs: file:/srv/proxy/debian file:/srv/second/debian
Suites: bookworm bookworm-updates
Components: contrib main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
expect "deb822 form: the first URI of the first enabled stanza, and its keyring" \
    "file:/srv/proxy/debian /usr/share/keyrings/debian-archive-keyring.gpg"

printf '%s\n' "Types: deb" "URIs: file:/srv/last/debian" "Suites: bookworm" "Components: main" \
    >"$scratch/apt/sources.list.d/last.sources"
expect "deb822 form: a last stanza with no blank line after it, no keyring" "file:/srv/last/debian"

printf '%s\n' "Types: deb" "URIs: file:/srv/trixie/debian" "Suites: trixie" "Components: main" \
    >"$scratch/apt/sources.list.d/other.sources"
printf '%s\n' "deb file:/srv/nonfree/debian bookworm non-free" >"$scratch/apt/sources.list"
expect "no source of bookworm main" ""

((failures == 0))
