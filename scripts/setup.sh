# Sourced by the other scripts: installs what the builds need when it is
# missing (with apt-get, as root), or names the packages and stops.
nvr_need_packages() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || missing+=(g++-mingw-w64-x86-64-posix)
    command -v wine >/dev/null 2>&1 || missing+=(wine wine64)
    [ ${#missing[@]} -eq 0 ] && return 0

    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "Installing: ${missing[*]}"
        apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
            { echo "apt-get could not install: ${missing[*]}" >&2; exit 1; }
    else
        echo "Missing tools. Install these Debian packages and run again:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}

# A fresh Wine prefix of our own, with its server kept running until we end
# (each program start is slow without one) and primed first:
# otherwise Wine's background processes keep CTest's output pipe open.
nvr_start_wine() {
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/nvr-wine.XXXXXX")
    export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
    wineserver -p
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    trap 'wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
}

nvr_jobs() { nproc 2>/dev/null || echo 4; }
