#!/usr/bin/env bash
# Builds the Windows installer and zip (cpack in build-windows/) and takes the
# installer round trip a user takes, under wine in a fresh wine installation:
# a silent install (/S) for the user, without administrator rights; the
# installed window started with a simulated programmer in Chinese and
# English at 100 % and 150 % (its pictures kept in $TARVEX_SCREENSHOTS_DIR,
# default build-windows/screens/); the installed tarvex-cli.exe --version; a
# silent uninstall that leaves nothing of ours behind but the job log; the
# per-user association of *.tarvexjob made by the one and removed by the
# other. Needs the window
# (a Qt for Windows kit, see tools/build.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVEX_WINDOWS_BUILD_DIR:-$root/build-windows}"
"$root/tools/build.sh" --windows
if [ ! -f "$build/app/tarvex.exe" ]; then
    echo "No tarvex.exe in $build (no Qt for Windows kit): no installer to test" >&2
    exit 1
fi
# shellcheck source=tools/wine-session.sh
. "$root/tools/wine-session.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== [${SECONDS} s] $*"; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
setup="$build/tarvex-$version-win64-setup.exe"
zip="$build/tarvex-$version-win64.zip"
step "cpack: $(basename "$setup"), $(basename "$zip")"
rm -f "$setup" "$zip"
(cd "$build" && cpack -G "NSIS;ZIP" >cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    fail "cpack"
}
[ -f "$setup" ] && [ -f "$zip" ] || fail "cpack made no $setup or $zip"

screens="${TARVEX_SCREENSHOTS_DIR:-$build/screens}"
mkdir -p "$screens"
prefix="$build/wineprefix-install"
rm -rf "$prefix"
wine_prefix "$prefix"
wine_add_cjk_font
start_xvfb
start_wineserver

unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
local_appdata="$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d '\r')"
appdata="$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')"
instdir="$(unix_path "$local_appdata\\Programs\\Tarvex")"
startmenu="$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Tarvex")"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvex'
[ -n "$instdir" ] && [ -n "$startmenu" ] || fail "wine names no per-user folders"

step "install silently into $instdir"
timeout 300 wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
[ -f "$instdir/tarvex.exe" ] || fail "no tarvex.exe in $instdir"
# The zip holds exactly what the installer puts there, less its uninstaller.
installed="$(cd "$instdir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort)"
zipped="$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort)"
[ "$installed" = "$zipped" ] ||
    fail "the zip and the installation differ: $(diff <(echo "$installed") <(echo "$zipped") | tr '\n' ' ')"
for f in tarvex-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
    qt.conf translations/qtbase_zh_CN.qm LICENSE THIRD-PARTY-NOTICES.txt Uninstall.exe; do
    [ -f "$instdir/$f" ] || fail "not installed: $f"
done
ls "$startmenu"/Tarvex*.lnk >/dev/null 2>&1 || fail "no Start menu entry in $startmenu"
wine reg query "$uninstall_key" /v UninstallString </dev/null 2>/dev/null | grep -q Uninstall.exe ||
    fail "no uninstall entry for the user ($uninstall_key)"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvex' \
    </dev/null >/dev/null 2>&1 && fail "installed for all users; asked for the user only"

# Job files open with the window, for this user only.
classes='HKCU\Software\Classes'
reg_default() { wine reg query "$1" /ve </dev/null 2>/dev/null | tr -d '\r'; }
reg_default "$classes\.tarvexjob" | grep -q 'Tarvex\.Job' ||
    fail "*.tarvexjob is not associated with Tarvex.Job under $classes"
command="$(reg_default "$classes\Tarvex.Job\shell\open\command")"
grep -qi 'tarvex\.exe" "%1"' <<<"$command" || fail "Tarvex.Job opens with: $command"
wine reg query 'HKLM\Software\Classes\.tarvexjob' </dev/null >/dev/null 2>&1 &&
    fail "*.tarvexjob was associated for all users"

step "installed tarvex-cli.exe --version"
out="$(timeout 60 wine "$instdir/tarvex-cli.exe" --version </dev/null 2>&1 | tr -d '\r')"
echo "$out"
grep -q "$version" <<<"$out" || fail "tarvex-cli.exe --version printed: $out"

png_width() { od -An -tu1 -j16 -N4 "$1" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}'; }
# DPI 96 is 100 %, 144 is 150 %; read when a program starts.
set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
        </dev/null >/dev/null 2>&1
}
declare -A width
for scale in 100 150; do
    set_dpi $((96 * scale / 100))
    for lang in zh en; do
        shot="$screens/tarvex-$lang-$scale.png"
        step "installed tarvex.exe --simulate --lang $lang at $scale %: $shot"
        rm -f "$shot"
        timeout 120 wine "$instdir/tarvex.exe" --simulate --no-log --lang "$lang" \
            --screenshot "$(windows_path "$shot")" </dev/null >/dev/null 2>&1 ||
            fail "tarvex.exe did not end by itself"
        [ -s "$shot" ] || fail "tarvex.exe saved no picture of its window"
        width[$lang-$scale]="$(png_width "$shot")"
    done
done
set_dpi 96
wine reg query 'HKCU\Software\Tarvex\Installer' </dev/null >/dev/null 2>&1 ||
    fail "the installer's key HKCU\Software\Tarvex\Installer is missing"
# Read from the old place only when it is there: no start creates it.
wine reg query 'HKCU\Software\应用程序向导生成的本地应用程序' </dev/null >/dev/null 2>&1 &&
    fail "a start created HKCU\Software\应用程序向导生成的本地应用程序"
# At 150 % the window is drawn half as large again.
for lang in zh en; do
    w100="${width[$lang-100]}" w150="${width[$lang-150]}"
    echo "$lang: ${w100} px wide at 100 %, ${w150} px at 150 %"
    [ $((w150 * 100)) -ge $((w100 * 140)) ] && [ $((w150 * 100)) -le $((w100 * 160)) ] ||
        fail "the window did not scale with the display's 150 % ($w100 -> $w150 px)"
done

step "uninstall silently"
# The window's settings go with the program; the user's job log stays.
wine reg add 'HKCU\Software\Tarvex\Tarvex\ui' /v language /t REG_SZ /d en /f \
    </dev/null >/dev/null 2>&1 || fail "could not store a setting"
log="$(unix_path "$local_appdata\\tarvex\\jobs.jsonl")"
mkdir -p "$(dirname "$log")"
echo '{"kind":"download"}' >"$log"
# The uninstaller runs on from a copy of itself and returns at once.
timeout 120 wine "$instdir/Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
for _ in $(seq 120); do
    [ -e "$instdir" ] || [ -e "$startmenu" ] || break
    sleep 0.5
done
if [ -e "$instdir" ]; then
    fail "left behind in $instdir: $(cd "$instdir" && find . | tr '\n' ' ')"
fi
[ -e "$startmenu" ] && fail "the Start menu entry is left: $startmenu"
wine reg query "$uninstall_key" </dev/null >/dev/null 2>&1 && fail "the uninstall entry is left"
wine reg query 'HKCU\Software\Tarvex' </dev/null >/dev/null 2>&1 &&
    fail "HKCU\Software\Tarvex is left: $(wine reg query 'HKCU\Software\Tarvex' /s </dev/null 2>/dev/null | tr -d '\r' | tr '\n' ' ')"
[ -f "$log" ] || fail "the uninstall removed the job log $log"
for key in "$classes\.tarvexjob" "$classes\Tarvex.Job"; do
    wine reg query "$key" </dev/null >/dev/null 2>&1 && fail "the association is left: $key"
done
echo "Installer round trip passed in ${SECONDS} s: $(basename "$setup") ($(du -h "$setup" | cut -f1))," \
    "$(basename "$zip") ($(du -h "$zip" | cut -f1)); pictures in $screens"
