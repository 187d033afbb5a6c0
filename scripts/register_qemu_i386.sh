#!/usr/bin/env bash
# Lets a kernel that runs no 32-bit x86 programs run them all the same, and so
# run 32-bit Wine: registers qemu-i386-static with binfmt_misc as the
# interpreter of i386 ELF programs, installing a QEMU recent enough first.
# Does nothing where they run natively or are registered already. Never fails:
# where the registration cannot be made it says why, and the 32-bit Wine tests
# then report themselves skipped. Needs root (or sudo) only where it acts; the
# registration lasts until the machine restarts.
set -uo pipefail

name=qemu-i386
emulator=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc
entry="$binfmt/$name"
# The dynamic loader of the i386 C library (which 32-bit Wine needs anyway):
# the smallest 32-bit program on the system, and one that runs wherever the
# kernel can start it at all.
probe=/lib/ld-linux.so.2

runs_i386() { "$probe" --version >/dev/null 2>&1; }
note() { echo "register_qemu_i386.sh: $*; 32-bit Wine will not run here." >&2; exit 0; }
# QEMU 7.2 (Debian 12's own) places 32-bit Wine's memory where Wine cannot
# start ("failed to map the shared user data"); 10.0 runs it.
emulator_recent() {
    local version
    version=$("$emulator" --version 2>/dev/null | sed -n '1s/.* version \([0-9]*\)\..*/\1/p')
    [[ -n "$version" ]] && ((version >= 10))
}

# The URI of the first enabled apt source of bookworm's main component, and
# its Signed-By keyring if it names one as a file: "URI [KEYRING]". Reads
# both the one-line form (sources.list, *.list) and the deb822 form
# (*.sources) in $apt_dir; nothing when there is none.
apt_dir=${APT_DIR:-/etc/apt}
bookworm_main_source() {
    local file
    for file in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
        [[ -f "$file" ]] || continue
        # deb [option=value ...] URI SUITE COMPONENT...
        sed -E 's/#.*//; s/\[[^]]*\]//' "$file" |
            awk '$1 == "deb" && $3 == "bookworm" { for (i = 4; i <= NF; i++) if ($i == "main") { print $2; exit } }'
    done | head -n1 | grep . && return 0
    for file in "$apt_dir"/sources.list.d/*.sources; do
        [[ -f "$file" ]] || continue
        # Stanzas are separated by blank lines; a field's value may be a list.
        awk '
            function flush() {
                if (enabled && types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ &&
                    components ~ /(^| )main( |$)/ && uris != "") {
                    split(uris, list, " ")
                    print list[1] (keyring ~ /^\// ? " " keyring : "")
                    found = 1
                    exit
                }
                types = suites = components = uris = keyring = ""; enabled = 1
            }
            BEGIN { enabled = 1 }
            /^[[:space:]]*#/ { next }
            /^[[:space:]]*$/ { flush(); next }
            {
                field = tolower($1); sub(/:$/, "", field)
                value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
                if (field == "types") types = value
                else if (field == "uris") uris = value
                else if (field == "suites") suites = value
                else if (field == "components") components = value
                else if (field == "signed-by") keyring = value
                else if (field == "enabled" && tolower(value) == "no") enabled = 0
            }
            END { if (!found) flush() }
        ' "$file"
    done | head -n1 | grep .
}

# Sourced by its test, it only defines the function above.
[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

[[ -e "$probe" ]] || exit 0  # no i386 C library: no 32-bit program to run
[[ -e "$entry" ]] || ! runs_i386 || exit 0  # natively
emulator_recent && [[ -e "$entry" ]] && grep -qx "interpreter $emulator" "$entry" && runs_i386 && exit 0

if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || note "only root can register $emulator for i386 programs"
    sudo bash "$0" || true
    exit 0
fi

if ! emulator_recent; then
    # Debian 12 has QEMU 10 in its backports, which give no other package
    # unless asked for by name.
    grep -qx "VERSION_CODENAME=bookworm" /etc/os-release 2>/dev/null ||
        note "$emulator is missing or older than QEMU 10"
    backports=/etc/apt/sources.list.d/debian-backports.sources
    if ! grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d; then
        # The mirror (or proxy) this system already takes bookworm from.
        read -r mirror keyring < <(bookworm_main_source) || note "no source of bookworm main in the apt sources"
        printf '%s\n' "Types: deb" "URIs: $mirror" "Suites: bookworm-backports" "Components: main" \
            ${keyring:+"Signed-By: $keyring"} >"$backports"
    fi
    echo "Installing qemu-user-static from bookworm-backports"
    apt-get update -qq -o DPkg::Lock::Timeout=600 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
            -t bookworm-backports qemu-user-static >/dev/null
    emulator_recent || note "could not install QEMU 10 (qemu-user-static from bookworm-backports)"
fi

if [[ ! -e "$binfmt/register" ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || note "cannot mount binfmt_misc at $binfmt"
fi
# An older entry of this name goes: with F below, the kernel keeps the file
# it opened at registration even after the package is upgraded.
if [[ -e "$entry" ]]; then echo -1 >"$entry" || note "cannot remove the old $entry"; fi

# The ELF identification of an i386 program, executable or shared (e_type 2
# or 3), of any OS ABI. F: the kernel opens the emulator now, so that it is
# found inside chroots and containers too.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":$name:M::$magic:$mask:$emulator:F" >"$binfmt/register" 2>/dev/null ||
    note "binfmt_misc refused the registration of $emulator"

runs_i386 || note "i386 programs still do not run after registering $emulator"
echo "register_qemu_i386.sh: 32-bit x86 programs now run through $emulator (slowly)."
