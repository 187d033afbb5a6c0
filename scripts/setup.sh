#!/usr/bin/env bash
# Installs what building and testing need, for the groups named:
#   native   compiler, CMake, GoogleTest sources (always)
#   windows  the MinGW-w64 cross compilers, Wine (32- and 64-bit), Xvfb, xdotool,
#            and, where the kernel runs no 32-bit programs, QEMU to run them
#   checks   clang with sanitizers and libFuzzer, Google Benchmark, hyperfine
# Packages already present are not installed again. Needs root for apt-get.
set -euo pipefail

packages=(cmake g++ make googletest libgtest-dev)
needs_i386=false
for group in "$@"; do
    case "$group" in
        native) ;;
        windows)
            # wine64 and the x86-64 cross compiler test the Windows code where
            # 32-bit Wine cannot run at all (see register_qemu_i386.sh). Wine
            # draws the boxes' close button with its Marlett font (fonts-wine),
            # which it reads through FreeType, for 32- and 64-bit Wine alike.
            packages+=(g++-mingw-w64-i686 wine wine32 xvfb xdotool x11-apps imagemagick binutils-mingw-w64-i686
                       wine64 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 fonts-wine libfreetype6
                       libfreetype6:i386)
            needs_i386=true ;;
        checks) packages+=(clang libclang-rt-14-dev libbenchmark-dev hyperfine time valgrind) ;;
        *) echo "setup.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    arch_package="$package"
    [[ "$package" == wine32 ]] && arch_package="wine32:i386"
    dpkg-query -W -f='${Status}' "$arch_package" 2>/dev/null | grep -q "install ok installed" || missing+=("$arch_package")
done

if [[ ${#missing[@]} -gt 0 ]]; then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    if $needs_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# 32-bit Wine runs only where the kernel runs 32-bit programs; elsewhere they
# can run under QEMU, which this installs and registers. Does nothing where
# they run already.
if $needs_i386; then
    bash "$(dirname "$0")/register_qemu_i386.sh"
fi
