#!/usr/bin/env bash
# Installs the program and checks that a Linux desktop finds it there: the programs, the help
# pages, the menu entry, the software centre's entry and the icon. Then runs the installed
# command-line tool, and - as root - runs it as the unprivileged user "nobody" against a page
# on a local server, to show that the files the program writes beside itself ("debug.htm")
# go to that user's data folder when the program folder is not writable.
#
#   bash tests/install/install_check.sh BUILD-DIR            cmake --install to a temporary prefix
#   bash tests/install/install_check.sh BUILD-DIR --package  cpack -G DEB, unpacked with dpkg -x
#
# The package is checked as well: its name and fields, its dependencies, its documents,
# stripped programs without a run path, and lintian (no error; warnings are shown).
# Needs no display. Uses CMAKE_COMMAND (default: cmake), CPACK_COMMAND (default: cpack) and
# python3. Exits 77 (skipped) for --package on a system without dpkg-deb.
set -euo pipefail
build=$(realpath "${1:?usage: install_check.sh BUILD-DIR [--package]}")
mode=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
cmake_cmd=${CMAKE_COMMAND:-cmake}
cpack_cmd=${CPACK_COMMAND:-cpack}
version=$(tr -d '[:space:]' <"$source_dir/VERSION")
if [ "$mode" = "--package" ]; then
    for tool in dpkg-deb dpkg-shlibdeps; do
        command -v "$tool" >/dev/null ||
            { echo "skipped: $tool missing (package dpkg-dev)"; exit 77; }
    done
fi

tmp=$(mktemp -d /tmp/krallix-install.XXXXXX)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

# --- install, or build the package and unpack it ----------------------------------------------
if [ "$mode" = "--package" ]; then
    "$cpack_cmd" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" \
        >"$tmp/cpack.log" 2>&1 || {
        cat "$tmp/cpack.log" >&2
        echo "FAIL: cpack -G DEB" >&2
        exit 1
    }
    deb="$tmp/package/krallix_${version}_$(dpkg --print-architecture).deb"
    [ -f "$deb" ] || { ls "$tmp/package" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
    ok "$(basename "$deb")"
    dpkg -x "$deb" "$tmp/root"
    prefix="$tmp/root/usr"
else
    prefix="$tmp/prefix"
    "$cmake_cmd" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
        cat "$tmp/install.log" >&2
        echo "FAIL: cmake --install" >&2
        exit 1
    }
fi
# Everything below the temporary folder must be reachable for another user, whatever the
# umask of the caller was.
chmod 755 "$tmp"
chmod -R a+rX "$prefix"

# --- the files where a desktop looks for them -------------------------------------------------
for f in bin/krallix bin/krallix-cli; do
    if [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ]; then ok "$f"; else fail "$f missing or not executable"; fi
done
app_id=de.tervano.krallix
for f in share/krallix/help/hilfe.htm share/applications/$app_id.desktop \
         share/metainfo/$app_id.metainfo.xml share/icons/hicolor/scalable/apps/krallix.svg; do
    if [ -s "$prefix/$f" ]; then ok "$f"; else fail "$f missing or empty"; fi
done
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/krallix.svg" ||
    fail "the icon is no SVG picture"

# The menu entry: valid, starts the installed program, names the installed icon.
desktop="$prefix/share/applications/$app_id.desktop"
if [ -f "$desktop" ]; then
    if command -v desktop-file-validate >/dev/null; then
        if out=$(desktop-file-validate "$desktop" 2>&1); then
            ok "desktop-file-validate${out:+ ($out)}"
        else
            fail "desktop-file-validate: $out"
        fi
    else
        echo "note: desktop-file-validate not installed (package desktop-file-utils); checking the keys only"
    fi
    key() { sed -n "/^\[Desktop Entry\]/,/^\[/{s/^$1=//p}" "$desktop" | head -n 1; }
    [ "$(head -n 1 "$desktop")" = "[Desktop Entry]" ] || fail "desktop file does not begin with [Desktop Entry]"
    [ "$(key Type)" = "Application" ] || fail "desktop file: Type is '$(key Type)'"
    [ -n "$(key Name)" ] || fail "desktop file: no Name"
    exec_prog=$(key Exec | awk '{print $1}')
    [ -n "$exec_prog" ] && [ -x "$prefix/bin/$exec_prog" ] ||
        fail "desktop file: Exec '$(key Exec)' is not an installed program"
    icon=$(key Icon)
    [ -n "$icon" ] && [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
        fail "desktop file: Icon '$icon' is not the installed icon"
    ok "desktop file keys (Exec=$exec_prog, Icon=$icon)"
fi

# The software centre's entry: valid AppStream (checked without the network), for the menu
# entry installed beside it, with the release of VERSION.
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
if [ -f "$metainfo" ]; then
    if command -v appstreamcli >/dev/null; then
        if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
            ok "appstreamcli validate ($(echo "$out" | tail -n 1))"
        else
            fail "appstreamcli validate: $out"
        fi
    else
        echo "note: appstreamcli not installed (package appstream); checking the keys only"
    fi
    grep -q "<id>$app_id</id>" "$metainfo" || fail "metainfo: the id is not $app_id"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
        fail "metainfo: does not launch $app_id.desktop"
    grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$metainfo" ||
        fail "metainfo: no release $version with a date"
    for lang in "" ' xml:lang="de"'; do
        grep -q "<summary$lang>" "$metainfo" || fail "metainfo: no summary${lang:+ in German}"
    done
    ok "metainfo keys (release $version)"
    # Each screenshot's stated size is the size of the picture of that name in docs/.
    if out=$(python3 - "$metainfo" "$source_dir/docs" <<'PY'
import re, struct, sys
text = open(sys.argv[1], encoding="utf-8").read()
images = re.findall(r'<image type="source" width="(\d+)" height="(\d+)">'
                    r'[^<]*/([^/<]+\.png)</image>', text)
if not images:
    sys.exit("no screenshot in the metainfo")
wrong = []
for width, height, name in images:
    with open(f"{sys.argv[2]}/{name}", "rb") as f:
        head = f.read(24)
    real = struct.unpack(">II", head[16:24])
    if (int(width), int(height)) != real:
        wrong.append(f"{name} is {real[0]}x{real[1]}, the metainfo says {width}x{height}")
print("; ".join(wrong) or f"{len(images)} screenshots")
sys.exit(1 if wrong else 0)
PY
    ); then ok "metainfo screenshot sizes ($out)"; else fail "metainfo screenshots: $out"; fi
fi

# The help: the program looks beside itself first, then in ../share/krallix/help (HelpFolders).
if [ -f "$prefix/bin/../share/krallix/help/hilfe.htm" ]; then
    ok "help found relative to the installed program"
else
    fail "no hilfe.htm in <prefix>/share/krallix/help"
fi

# --- the package: fields, dependencies, documents, programs, lintian ---------------------------
if [ "$mode" = "--package" ]; then
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = krallix ] || fail "package name '$(field Package)'"
    [ "$(field Version)" = "$version" ] ||
        fail "package version '$(field Version)', VERSION says $version"
    depends=$(field Depends)
    # From dpkg-shlibdeps: the C library and the Qt libraries the programs link.
    for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6svg6; do
        [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
            fail "Depends lacks $lib: $depends"
    done
    [[ "$depends" == *"libcurl4 (>= 7.80) | libcurl3-gnutls (>= 7.80)"* ]] ||
        fail "Depends lacks libcurl: $depends"
    ok "Depends: $depends"
    doc="$prefix/share/doc/krallix"
    [ -s "$doc/copyright" ] || fail "no copyright in $doc"
    if gzip -t "$doc/changelog.gz" 2>/dev/null &&
        [ "$(gzip -dc "$doc/changelog.gz" | head -n 1 | cut -d' ' -f1-2)" = "krallix ($version)" ]
    then
        ok "changelog.gz for $version"
    else
        fail "changelog.gz missing or not for version $version"
    fi
    for f in krallix krallix-cli; do
        sections=$(readelf -S --wide "$prefix/bin/$f")
        [[ "$sections" != *".debug_info"* && "$sections" != *".symtab"* ]] ||
            fail "bin/$f is not stripped"
        if readelf -d "$prefix/bin/$f" | grep -q 'RPATH\|RUNPATH'; then fail "bin/$f has a run path"; fi
    done
    ok "programs stripped, without run path"
    if command -v lintian >/dev/null; then
        # lintian wants no root; as root it runs as nobody (the package is readable for all).
        chmod 755 "$tmp/package"
        chmod 644 "$deb"
        as_user=()
        [ "$(id -u)" -ne 0 ] ||
            as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp)
        lintian_out=$("${as_user[@]}" lintian --tag-display-limit 0 "$deb" 2>&1) || true
        [ -z "$lintian_out" ] || echo "$lintian_out"
        if grep -q '^E: ' <<<"$lintian_out"; then
            fail "lintian reports errors"
        else
            ok "lintian: no error ($(grep -c '^W: ' <<<"$lintian_out" || true) warning(s))"
        fi
    else
        echo "note: lintian not installed; the package was not linted"
    fi
fi

# --- the installed command-line tool --------------------------------------------------------
cli="$prefix/bin/krallix-cli"
mkdir -p "$tmp/www"
cat >"$tmp/www/index.html" <<'EOF'
<html><body>
<img src="bild1.jpg"><a href="/gross/bild2.png">Bild</a>
<a href="seite.html">keine Bild-Adresse</a>
</body></html>
EOF
chmod -R a+rX "$tmp/www"
# Relative references are completed with the page's host and folder (without a scheme, as the
# program lists them).
expected="127.0.0.1/galerie/bild1.jpg
127.0.0.1/gross/bild2.png"
if got=$("$cli" links http://127.0.0.1/galerie/index.html --html "$tmp/www/index.html" 2>"$tmp/cli.err"); then
    if [ "$got" = "$expected" ]; then ok "krallix-cli links --html"; else fail "krallix-cli links --html printed: $got"; fi
else
    fail "krallix-cli links --html failed: $(cat "$tmp/cli.err")"
fi

# --- the command-line tool's manual pages, completions, --version and --help ------------------
for page in krallix krallix-cli; do
    man_page="$prefix/share/man/man1/$page.1.gz"
    if [ ! -f "$man_page" ]; then
        fail "no manual page $page.1.gz in share/man/man1"
        continue
    fi
    gzip -t "$man_page" || fail "$page.1.gz is no gzip file"
    if command -v groff >/dev/null; then
        if warnings=$(gzip -dc "$man_page" | groff -man -Tutf8 -ww -z 2>&1) && [ -z "$warnings" ]; then
            ok "$page.1.gz renders without warnings"
        else
            fail "$page.1.gz: groff says: $warnings"
        fi
    else
        echo "note: groff not installed; $page.1.gz was not rendered"
    fi
done
for f in share/bash-completion/completions/krallix-cli share/zsh/vendor-completions/_krallix-cli; do
    if [ -f "$prefix/$f" ]; then ok "$f"; else fail "missing: $f"; fi
done
bash -n "$prefix/share/bash-completion/completions/krallix-cli" 2>/dev/null ||
    fail "the bash completion is no valid bash"
if got=$("$cli" --version 2>"$tmp/cli.err"); then
    if [ "$got" = "krallix-cli $version" ]; then ok "krallix-cli --version"; else fail "krallix-cli --version printed: $got"; fi
else
    fail "krallix-cli --version failed: $(cat "$tmp/cli.err")"
fi
if got=$("$cli" --help 2>"$tmp/cli.err") && [ ! -s "$tmp/cli.err" ]; then
    case $got in
        Aufruf:*RÜCKGABEWERT:*) ok "krallix-cli --help" ;;
        *) fail "krallix-cli --help printed: $got" ;;
    esac
else
    fail "krallix-cli --help failed or wrote to standard error: $(cat "$tmp/cli.err")"
fi

# --- as a user who may not write the program folder ------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the run as user 'nobody' needs root"
    [ "$failures" -eq 0 ] || exit 1
    exit 0
fi
command -v setpriv >/dev/null || { fail "setpriv missing"; exit 1; }
command -v python3 >/dev/null || { fail "python3 missing"; exit 1; }

# A local server on a free port that it picks itself (no race for the port).
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$tmp/www" >"$tmp/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/.* port \([0-9][0-9]*\).*/\1/p' "$tmp/server.log" | head -n 1)
    [ -n "$port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.05
done
[ -n "$port" ] || { cat "$tmp/server.log" >&2; fail "the local server did not start"; exit 1; }

# The user's home: writable for nobody, inside the temporary folder.
user_home="$tmp/nobody-home"
mkdir -p "$user_home"
chown nobody:nogroup "$user_home"
data_folder="$user_home/.local/share/Tervano Software/Krallix"
page="http://127.0.0.1:$port/index.html"
expected="127.0.0.1:$port/bild1.jpg
127.0.0.1:$port/gross/bild2.png"
if got=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
        env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$user_home" \
        XDG_DATA_HOME="$user_home/.local/share" XDG_CONFIG_HOME="$user_home/.config" \
        "$cli" links "$page" 2>"$tmp/nobody.err"); then
    if [ "$got" = "$expected" ]; then ok "krallix-cli links as nobody"; else fail "krallix-cli links as nobody printed: $got"; fi
else
    fail "krallix-cli links as nobody failed: $(cat "$tmp/nobody.err")"
fi
if [ -f "$data_folder/debug.htm" ] && cmp -s "$data_folder/debug.htm" "$tmp/www/index.html"; then
    ok "debug.htm in the user's data folder ($data_folder)"
else
    fail "no copy of the page as debug.htm in $data_folder"
    find "$user_home" >&2
fi
[ "$(stat -c %U "$data_folder/debug.htm" 2>/dev/null)" = "nobody" ] ||
    fail "debug.htm does not belong to nobody"
if compgen -G "$prefix/bin/debug.htm" >/dev/null || compgen -G "$prefix/bin/.krallix-probe-*" >/dev/null; then
    fail "the program wrote into its installed folder"
else
    ok "nothing written to $prefix/bin"
fi
grep -q '"GET /index.html' "$tmp/server.log" || fail "the local server saw no request for the page"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all install checks passed"
