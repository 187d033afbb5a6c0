#!/usr/bin/env bash
# Checks the built Windows program itself: a PE file for the expected
# processor, of the GUI subsystem, importing only DLLs that come with Windows,
# with a manifest that asks to run as the invoking user.
#   check_binary.sh PROGRAM.exe PROCESSOR   (PROCESSOR: x86 or AMD64)
set -euo pipefail
program=$1
processor=$2

if [[ "$processor" == x86 ]]; then
    tools=i686-w64-mingw32 format=pei-i386 magic="(PE32)"
else
    tools=x86_64-w64-mingw32 format=pei-x86-64 magic="(PE32+)"
fi
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

headers=$("$tools-objdump" -p "$program")
grep -q "file format $format\$" <<<"$headers" || fail "not in format $format"
grep -E "^Magic" <<<"$headers" | grep -qF "$magic" || fail "not $magic"
grep -Eq "^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)" <<<"$headers" || fail "not of the GUI subsystem"

# The header flags, read as the numbers Windows reads: large address aware
# (0x0020 of the file header's Characteristics), so that a 32-bit program
# gets 4 GB on 64-bit Windows, and Terminal-Server-aware (0x8000 of the
# optional header's DllCharacteristics).
characteristics=$(sed -nE 's/^Characteristics[[:space:]]+0x([0-9a-fA-F]+).*/\1/p' <<<"$headers" | head -n1)
dll_characteristics=$(sed -nE 's/^DllCharacteristics[[:space:]]+([0-9a-fA-F]+).*/\1/p' <<<"$headers" | head -n1)
[[ -n "$characteristics" ]] && ((16#$characteristics & 0x0020)) || fail "not large address aware (Characteristics 0x$characteristics)"
[[ -n "$dll_characteristics" ]] && ((16#$dll_characteristics & 0x8000)) ||
    fail "not Terminal-Server-aware (DllCharacteristics 0x$dll_characteristics)"

# Stripped: no debug information, DWARF or stabs, and no symbol table.
debug_sections=$("$tools-objdump" -h "$program" | awk '$2 ~ /^\.(debug|zdebug|stab)/ {print $2}' | tr '\n' ' ')
[[ -z "$debug_sections" ]] || fail "carries debug sections: $debug_sections"
symbols=$("$tools-nm" "$program" 2>&1 | grep -vc "no symbols" || true)
((symbols == 0)) || fail "carries a symbol table ($symbols symbols)"

# DLLs that every Windows installation has; MinGW's runtime DLLs are not
# among them, and must not be needed.
windows_dlls="kernel32.dll user32.dll msvcrt.dll advapi32.dll gdi32.dll shell32.dll ole32.dll comctl32.dll ntdll.dll wtsapi32.dll"
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[[ -n "$imports" ]] || fail "no imported DLL found"
for dll in $imports; do
    lower=${dll,,}
    [[ " $windows_dlls " == *" $lower "* ]] || fail "imports $dll, which Windows does not ship"
done

# The manifest is kept as plain text among the resources.
resources=$(mktemp)
trap 'rm -f "$resources"' EXIT
"$tools-objcopy" -O binary --only-section=.rsrc "$program" "$resources"
grep -aq '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' "$resources" ||
    fail "the manifest does not ask for asInvoker"
grep -aq 'Microsoft.Windows.Common-Controls' "$resources" || fail "the manifest does not ask for common controls 6"
grep -aq 'PerMonitorV2' "$resources" || fail "the manifest does not declare per-monitor DPI awareness"
# Version information is UTF-16 text.
grep -aqP 'P\x00r\x00o\x00d\x00u\x00c\x00t\x00N\x00a\x00m\x00e\x00\x00\x00(\x00\x00)?D\x00r\x00o\x00v\x00i\x00k\x00 \x00I\x00n\x00i\x00 \x00u\x00p\x00d\x00a\x00t\x00e\x00r\x00' "$resources" ||
    fail "the version information has no product name"

echo "imports: $(tr '\n' ' ' <<<"$imports")"
if ((failures > 0)); then
    echo "$program: $failures checks failed"
    exit 1
fi
echo "$program: a stripped, large-address-aware, Terminal-Server-aware Windows GUI program that needs only Windows' own DLLs"
