#!/usr/bin/env bash
# Lets a kernel that runs no 32-bit x86 programs run them all the same, and so
# run 32-bit Wine: registers qemu-i386-static with binfmt_misc as the
# interpreter of i386 ELF programs. Does nothing where they already run
# (natively, or through an earlier registration). Never fails: where the
# registration cannot be made it says why, and the 32-bit Wine tests then
# report themselves skipped. Needs root (or sudo) only where it registers;
# the registration lasts until the machine restarts.
set -uo pipefail

name=qemu-i386
emulator=/usr/bin/qemu-i386-static
binfmt=/proc/sys/fs/binfmt_misc
# The dynamic loader of the i386 C library (which 32-bit Wine needs anyway):
# the smallest 32-bit program on the system, and one that runs wherever the
# kernel can start it at all.
probe=/lib/ld-linux.so.2

runs_i386() { "$probe" --version >/dev/null 2>&1; }
note() { echo "register_qemu_i386.sh: $*; 32-bit Wine will not run here." >&2; exit 0; }

[[ -e "$probe" ]] || exit 0  # no i386 C library: no 32-bit program to run
runs_i386 && exit 0
[[ -x "$emulator" ]] || note "$emulator is missing (package qemu-user-static)"
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || note "only root can register $emulator for i386 programs"
    sudo bash "$0" || true
    exit 0
fi

if [[ ! -e "$binfmt/register" ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || note "cannot mount binfmt_misc at $binfmt"
fi
# An entry of this name that has not made i386 programs run (disabled, or
# pointing at a missing interpreter) is replaced.
[[ -e "$binfmt/$name" ]] && { echo -1 >"$binfmt/$name" || note "cannot remove the old $binfmt/$name"; }

# The ELF identification of an i386 program, executable or shared (e_type 2
# or 3), of any OS ABI. F: the kernel opens the emulator now, so that it is
# found inside chroots and containers too.
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
echo ":$name:M::$magic:$mask:$emulator:F" >"$binfmt/register" 2>/dev/null ||
    note "binfmt_misc refused the registration of $emulator"

runs_i386 || note "i386 programs still do not run after registering $emulator"
echo "register_qemu_i386.sh: 32-bit x86 programs now run through $emulator (slowly)."
