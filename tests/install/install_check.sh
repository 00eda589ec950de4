#!/usr/bin/env bash
# Installs the program and checks that a Linux desktop finds it there: the programs, the help
# pages, the menu entry, the software centre's entry and the icon, hardened as Debian wants
# (PIE, bind-now). Then runs the installed command-line tool against a page on a local server
# as a user who may write the program folder (as root: the unprivileged user "nobody", once
# with a program folder it may not write and once with one it owns), to show that the files
# the program writes ("debug.htm") go to that user's data folder and nothing to the program
# folder: an installed program is no portable copy.
#
#   bash tests/install/install_check.sh BUILD-DIR            cmake --install to a temporary prefix
#   bash tests/install/install_check.sh BUILD-DIR --package  cpack -G DEB, unpacked with dpkg -x
#
# The packages are checked as well: krallix and krallix-render, their names and fields, their
# dependencies (krallix without Qt WebEngine), their documents, stripped programs without a
# run path, and lintian (no error and no warning; notes are shown).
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

# The renderer is built (and packaged) where Qt WebEngine was found.
render_built=false
grep -q '^KRALLIX_BUILD_RENDER:BOOL=ON$' "$build/CMakeCache.txt" && render_built=true
renderer=libexec/krallix/krallix-render

# krallix-cli --render asks for the renderer before it fetches anything; the page here is a
# closed port of this machine, so the renderer itself never starts. Prints what it said.
render_answer() {
    local rc=0
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$tmp/render-home" \
        XDG_DATA_HOME="$tmp/render-home/.local/share" XDG_CONFIG_HOME="$tmp/render-home/.config" \
        "$1/bin/krallix-cli" links http://127.0.0.1:1/ --render >/dev/null 2>"$tmp/render.err" ||
        rc=$?
    cat "$tmp/render.err"
    echo "exit $rc"
}
missing_renderer="--render: Das Darstellungsprogramm krallix-render wurde nicht gefunden."

# --- install, or build the packages and unpack them -------------------------------------------
if [ "$mode" = "--package" ]; then
    "$cpack_cmd" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" \
        >"$tmp/cpack.log" 2>&1 || {
        cat "$tmp/cpack.log" >&2
        echo "FAIL: cpack -G DEB" >&2
        exit 1
    }
    arch=$(dpkg --print-architecture)
    deb="$tmp/package/krallix_${version}_${arch}.deb"
    render_deb="$tmp/package/krallix-render_${version}_${arch}.deb"
    [ -f "$deb" ] || { ls "$tmp/package" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
    ok "$(basename "$deb")"
    dpkg -x "$deb" "$tmp/root"
    prefix="$tmp/root/usr"
    # krallix alone: the option "Seiten mit JavaScript darstellen" is off for want of the
    # renderer, with the reason the options window shows too (RendererAvailable).
    if $render_built; then
        [ -f "$render_deb" ] ||
            { ls "$tmp/package" >&2; echo "FAIL: no $(basename "$render_deb")" >&2; exit 1; }
        ok "$(basename "$render_deb")"
        answer=$(render_answer "$prefix")
        if [ "$answer" = "$missing_renderer"$'\n'"exit 2" ]; then
            ok "krallix without krallix-render: no rendering, and why"
        else
            fail "krallix without krallix-render, krallix-cli --render said: $answer"
        fi
        [ ! -e "$prefix/$renderer" ] || fail "the package krallix holds $renderer"
        dpkg -x "$render_deb" "$tmp/root"
    elif [ -e "$render_deb" ]; then
        fail "$(basename "$render_deb") from a build without the renderer"
    fi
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
programs=(bin/krallix bin/krallix-cli)
$render_built && programs+=("$renderer")
for f in "${programs[@]}"; do
    if [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ]; then ok "$f"; else fail "$f missing or not executable"; fi
done
# Only a build tree is a portable copy: its marker is never installed.
[ ! -e "$prefix/bin/portable" ] || fail "the marker bin/portable was installed"
# Debian's hardening: position-independent, relocations read-only from the start (bind-now).
for f in "${programs[@]}"; do
    [ -f "$prefix/$f" ] || continue
    readelf -h "$prefix/$f" | grep -q 'Type:.*DYN' || fail "$f is no position-independent executable"
    readelf -d "$prefix/$f" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        fail "$f is not linked with bind-now"
done
ok "programs are PIE and bind-now"
# The installed program finds its renderer in <prefix>/libexec/krallix.
if $render_built; then
    answer=$(render_answer "$prefix")
    if [[ "$answer" != *"nicht gefunden"* && "$answer" != *"exit 2" ]]; then
        ok "krallix-cli finds $renderer"
    else
        fail "krallix-cli --render with $renderer installed said: $answer"
    fi
fi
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
    # Addresses from a browser's "open with" and from krallix: bookmarks reach the one window;
    # the window is tied to its entry by its class (the application name).
    [ "$(key Exec)" = "krallix %U" ] || fail "desktop file: Exec is '$(key Exec)', not 'krallix %U'"
    [[ ";$(key MimeType)" == *";x-scheme-handler/krallix;"* ]] ||
        fail "desktop file: no handler for krallix: addresses ($(key MimeType))"
    [ "$(key StartupWMClass)" = "Krallix" ] || fail "desktop file: StartupWMClass '$(key StartupWMClass)'"
    [ -n "$(key Keywords)" ] || fail "desktop file: no Keywords"
    ok "desktop file: %U, krallix: handler, StartupWMClass, Keywords"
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

# --- the packages: fields, dependencies, documents, programs, lintian -------------------------
if [ "$mode" = "--package" ]; then
    field() { dpkg-deb -f "$1" "$2"; }
    debs=("$deb")
    $render_built && debs+=("$render_deb")
    for d in "${debs[@]}"; do
        name=$(basename "$d" | cut -d_ -f1)
        [ "$(field "$d" Package)" = "$name" ] || fail "package name '$(field "$d" Package)' in $(basename "$d")"
        [ "$(field "$d" Version)" = "$version" ] ||
            fail "$name: version '$(field "$d" Version)', VERSION says $version"
    done
    depends=$(field "$deb" Depends)
    # From dpkg-shlibdeps: the C library and the Qt libraries the programs link; named here:
    # what is loaded at run time (libcurl, Qt's SQLite driver for the archive) and the font
    # the windows are laid out for; the preview's readers of WebP, TIFF (Qt's plugins) and
    # AVIF (libavif).
    for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6svg6 libqt6sql6-sqlite \
               fonts-liberation2 qt6-image-formats-plugins libavif15; do
        [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] ||
            fail "Depends of krallix lacks $lib: $depends"
    done
    [[ "$depends" == *"libcurl4 (>= 7.80) | libcurl3-gnutls (>= 7.80)"* ]] ||
        fail "Depends lacks libcurl: $depends"
    # Qt WebEngine comes only with the renderer's package.
    [[ "$depends" != *webengine* ]] || fail "Depends of krallix pulls Qt WebEngine: $depends"
    ok "Depends: $depends"
    recommends=$(field "$deb" Recommends)
    if $render_built; then
        [[ ", $recommends," == *", krallix-render,"* ]] ||
            fail "krallix does not recommend krallix-render: $recommends"
        render_depends=$(field "$render_deb" Depends)
        [[ ", $render_depends," == *", krallix (= $version),"* ]] ||
            fail "Depends of krallix-render lacks krallix (= $version): $render_depends"
        [[ "$render_depends" == *libqt6webenginecore6* ]] ||
            fail "Depends of krallix-render lacks Qt WebEngine: $render_depends"
        ok "krallix-render Depends: $render_depends"
    fi
    ok "Recommends: $recommends"
    for d in "${debs[@]}"; do
        name=$(basename "$d" | cut -d_ -f1)
        doc="$prefix/share/doc/$name"
        [ -s "$doc/copyright" ] || fail "no copyright in $doc"
        if gzip -t "$doc/changelog.gz" 2>/dev/null &&
            [ "$(gzip -dc "$doc/changelog.gz" | head -n 1 | cut -d' ' -f1-2)" = "krallix ($version)" ]
        then
            ok "$name: changelog.gz for $version"
        else
            fail "$name: changelog.gz missing or not for version $version"
        fi
    done
    for f in "${programs[@]}"; do
        sections=$(readelf -S --wide "$prefix/$f")
        [[ "$sections" != *".debug_info"* && "$sections" != *".symtab"* ]] ||
            fail "$f is not stripped"
        if readelf -d "$prefix/$f" | grep -q 'RPATH\|RUNPATH'; then fail "$f has a run path"; fi
    done
    ok "programs stripped, without run path"
    if command -v lintian >/dev/null; then
        # lintian wants no root; as root it runs as nobody (the packages are readable for all).
        chmod 755 "$tmp/package"
        chmod 644 "${debs[@]}"
        as_user=()
        [ "$(id -u)" -ne 0 ] ||
            as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp)
        lintian_out=$("${as_user[@]}" lintian --display-info --tag-display-limit 0 "${debs[@]}" 2>&1) || true
        [ -z "$lintian_out" ] || echo "$lintian_out"
        if grep -q '^[EW]: ' <<<"$lintian_out"; then
            fail "lintian reports errors or warnings"
        else
            ok "lintian: no error, no warning ($(grep -c '^[IPX]: ' <<<"$lintian_out" || true) note(s))"
        fi
    else
        echo "note: lintian not installed; the packages were not linted"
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
# The window program answers --version without a display.
if got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/krallix" --version 2>"$tmp/cli.err"); then
    if [ "$got" = "krallix $version" ]; then ok "krallix --version"; else fail "krallix --version printed: $got"; fi
else
    fail "krallix --version failed: $(cat "$tmp/cli.err")"
fi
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

# --- a page fetched by the installed tool: its files go to the user's data folder ------------
# An installed program is no portable copy (no file "portable" beside it), so it writes
# nothing into its program folder, even where its user may write there: as root, or with a
# --prefix in the user's own home.
command -v python3 >/dev/null || { fail "python3 missing"; exit 1; }
as_root=false
[ "$(id -u)" -ne 0 ] || as_root=true
if $as_root; then
    command -v setpriv >/dev/null || { fail "setpriv missing"; exit 1; }
fi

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
page="http://127.0.0.1:$port/index.html"
expected="127.0.0.1:$port/bild1.jpg
127.0.0.1:$port/gross/bild2.png"

# run_as_user CASE BIN-OWNER: runs krallix-cli links as the user (nobody as root) with a home
# of its own, the program folder owned by BIN-OWNER, and checks where debug.htm went.
run_as_user() {
    local case=$1 bin_owner=$2
    local user_home="$tmp/home-$case"
    local data_folder="$user_home/.local/share/Tervano Software/Krallix"
    local as_user=() user
    mkdir -p "$user_home"
    user=$(id -un)
    if $as_root; then
        user=nobody
        as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        chown nobody:nogroup "$user_home"
        chown "$bin_owner" "$prefix/bin"
    fi
    local before after got
    before=$(ls -A "$prefix/bin")
    if got=$("${as_user[@]}" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$user_home" \
            XDG_DATA_HOME="$user_home/.local/share" XDG_CONFIG_HOME="$user_home/.config" \
            "$cli" links "$page" 2>"$tmp/$case.err"); then
        if [ "$got" = "$expected" ]; then ok "$case: krallix-cli links"; else fail "$case: krallix-cli links printed: $got"; fi
    else
        fail "$case: krallix-cli links failed: $(cat "$tmp/$case.err")"
    fi
    after=$(ls -A "$prefix/bin")
    $as_root && chown root "$prefix/bin"
    if [ -f "$data_folder/debug.htm" ] && cmp -s "$data_folder/debug.htm" "$tmp/www/index.html"; then
        ok "$case: debug.htm in the user's data folder ($data_folder)"
    else
        fail "$case: no copy of the page as debug.htm in $data_folder"
        find "$user_home" >&2
    fi
    [ "$(stat -c %U "$data_folder/debug.htm" 2>/dev/null)" = "$user" ] ||
        fail "$case: debug.htm does not belong to $user"
    if [ "$before" != "$after" ]; then
        fail "$case: the program wrote into its installed folder: $(diff <(echo "$before") <(echo "$after") | grep '^>' | tr '\n' ' ')"
    else
        ok "$case: nothing written to $prefix/bin"
    fi
}
if $as_root; then
    run_as_user bin-not-writable root
    run_as_user bin-own nobody
else
    run_as_user bin-own "$(id -un)"
fi
grep -q '"GET /index.html' "$tmp/server.log" || fail "the local server saw no request for the page"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all install checks passed"
