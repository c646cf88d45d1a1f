# shellcheck shell=bash
# Sourced by the Windows test scripts: a wine installation of their own and,
# for the window, an X display to draw on.
#
#   wine_prefix DIR       use (and set up, once) the wine installation in DIR
#   wine_add_cjk_font     give it a Chinese font, as Windows has one
#   wine_chinese_locale DIR  compile zh_CN.UTF-8 into DIR (once), for a wine
#                         started with LOCPATH=DIR LC_ALL=zh_CN.UTF-8: code page 936
#   start_xvfb            start an X server of our own; exports DISPLAY
#   start_wineserver      one wine server until the script ends
# Whatever was started ends when the script exits.

_wine_cleanup=()
_wine_on_exit() {
    local i
    for ((i = ${#_wine_cleanup[@]} - 1; i >= 0; i--)); do
        eval "${_wine_cleanup[$i]}" || true
    done
}
trap _wine_on_exit EXIT

wine_prefix() {
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export LC_ALL=C.UTF-8
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        DISPLAY='' wineboot --init >/dev/null 2>&1 || true
        DISPLAY='' wineserver -w 2>/dev/null || true
    fi
}

# Debian's WenQuanYi Micro Hei linked into the installation's Fonts folder,
# and named where Windows programs look for Chinese fonts: without it wine
# draws Chinese as boxes unless the host's fonts happen to serve.
wine_add_cjk_font() {
    local font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
    if [ ! -f "$font" ]; then
        echo "$font is missing (Debian package fonts-wqy-microhei)" >&2
        return 1
    fi
    local fonts="$WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    ln -sf "$font" "$fonts/wqy-microhei.ttc"
    local name
    for name in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun" "SimHei"; do
        DISPLAY='' wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$name" /t REG_SZ \
            /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
    done
    # Its server and desktop started without a display: a window program
    # started while they last would never end.
    DISPLAY='' wineserver -w 2>/dev/null || true
}

wine_chinese_locale() {
    local dir="$1"
    [ -f "$dir/zh_CN.UTF-8/LC_CTYPE" ] && return 0
    if [ ! -f /usr/share/i18n/locales/zh_CN ]; then
        echo "/usr/share/i18n/locales/zh_CN is missing (Debian package locales)" >&2
        return 1
    fi
    mkdir -p "$dir"
    localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8"
}

start_xvfb() {
    local fifo
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    local pid=$!
    _wine_cleanup+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
    local number
    if ! read -r -t 30 number <"$fifo"; then
        rm -f "$fifo"
        echo "Xvfb did not start" >&2
        return 1
    fi
    rm -f "$fifo"
    export DISPLAY=":$number"
}

# Left to itself the wine server exits a few seconds after its last client,
# and a program starting at that moment loses its connection ("wine client
# error: recvmsg: Connection reset by peer"). Wine's own background programs
# start here, away from the tests' output, which they would otherwise hold
# open for as long as the server runs.
start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1
    _wine_cleanup+=("WINEPREFIX='$WINEPREFIX' wineserver -k 2>/dev/null")
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
