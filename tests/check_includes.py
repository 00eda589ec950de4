#!/usr/bin/env python3
"""Checks that the include lines follow the project's layers.

- src/core/<folder>/ includes its own folder and the core folders below it in CORE_ORDER,
  Qt Core, Qt Network, libcurl ("curl/..."), the standard library and the few system headers
  in PLATFORM_HEADERS; nothing else. A Qt header counts by the module that provides it,
  however it is spelt: <QLineEdit>, <QtWidgets/QLineEdit>, <QtWidgets>, "QLineEdit" all come
  from Qt Widgets. A project header counts by the folder it resolves to, however it is
  spelt: "http/inet.h", <http/inet.h> and "../http/inet.h" all name http/.
- src/gui/ includes gui/, the core folders, and any Qt module but Qt SQL.
- apps/cli (the command-line tool) includes its own folder and the core, with the core's
  rules for other headers; apps/krallix (the program) its own folder, the windows and the
  core; apps/render (the renderer, a program of its own) only util/'s headers, which it
  uses without linking the core (header-only routines).
- Qt SQL only in the folders of SQL_FOLDERS: downloads/ keeps the archive of stored pictures
  in SQLite; nothing else talks to a database.
Folder order is strict, so there can be no include cycle between folders.

The include lines are read as the preprocessor reads them: a byte-order mark is dropped,
line splices are joined, comments count as a space (a block comment may join lines), "%:"
is "#", and "#include NAME" follows NAME's object-like #define in the same file (a macro the
file does not define is reported, as the check cannot follow it). Every file below src/ and
apps/ is read except those named in NOT_CPP_NAMES and NOT_CPP_SUFFIXES, whatever its suffix.

Usage: check_includes.py SOURCE_ROOT [--qt-include DIRS] [--plant FILE LINE]...
--qt-include: Qt's include folders (separated by the path separator, as CMake's Qt6::Core
  target names them); without it qtpaths6 is asked.
--plant adds LINE to the lines read from FILE (relative to SOURCE_ROOT; a FILE that does not
  exist is read as holding LINE alone), to show that the check catches it; may be given more
  than once. In LINE, {NL} stands for a line end, {SPLICE} for a backslash and a line end,
  {BOM} for the byte-order mark.
Exits 1 and lists every offending line when anything is out of order, 2 on a usage error.
"""
import bisect
import os
import re
import subprocess
import sys

CORE_ORDER = ["util", "http", "settings", "session", "info", "extract", "downloads", "render",
              "skip", "engine", "probe", "preview"]
# Floors that stand side by side on the same floor below: each sees that floor and those under
# it, not the others of its group.
CORE_SIDE_BY_SIDE = [{"probe", "preview"}]
CORE_QT_MODULES = {"QtCore", "QtNetwork"}
SQL_MODULE = "QtSql"
SQL_FOLDERS = {"downloads"}

# The C++ standard library, with the C library's headers in both spellings.
_C_LIBRARY = ("assert complex ctype errno fenv float inttypes iso646 limits locale math setjmp "
              "signal stdalign stdarg stdbool stddef stdint stdio stdlib string tgmath time "
              "uchar wchar wctype").split()
STD_HEADERS = set(
    ("algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex "
     "concepts condition_variable coroutine deque exception execution expected filesystem "
     "format forward_list fstream functional future initializer_list iomanip ios iosfwd "
     "iostream istream iterator latch limits list locale map memory memory_resource mutex "
     "new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator "
     "semaphore set shared_mutex source_location span sstream stack stdexcept stop_token "
     "streambuf string string_view syncstream system_error thread tuple type_traits typeindex "
     "typeinfo unordered_map unordered_set utility valarray variant vector version").split()
) | {"c" + name for name in _C_LIBRARY} | {name + ".h" for name in _C_LIBRARY}
# What the core needs of the operating system and the processor.
PLATFORM_HEADERS = {"unistd.h", "fcntl.h", "dirent.h", "windows.h", "emmintrin.h"}
PLATFORM_PREFIXES = ("sys/",)
LIBCURL_PREFIX = "curl/"

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_MODULE = re.compile(r"^Qt[A-Z][A-Za-z0-9]*$")


def qt_header_root(qt_include):
    """The folder that holds Qt's module folders (QtCore, QtGui, ...)."""
    candidates = [p for p in (qt_include or "").split(os.pathsep) if p]
    if not candidates:
        for tool in ("qtpaths6", "qtpaths"):
            try:
                out = subprocess.run([tool, "--query", "QT_INSTALL_HEADERS"],
                                     capture_output=True, text=True, check=True).stdout
            except (OSError, subprocess.CalledProcessError):
                continue
            candidates.append(out.strip())
            break
    for path in candidates:
        if os.path.isdir(os.path.join(path, "QtCore")):
            return path
        if os.path.basename(os.path.normpath(path)) == "QtCore":
            return os.path.dirname(os.path.normpath(path))
    return None


class QtHeaders:
    """Which Qt modules provide a header name."""

    def __init__(self, root):
        self.modules = {}
        for module in os.listdir(root):
            folder = os.path.join(root, module)
            if QT_MODULE.match(module) and os.path.isdir(folder):
                for name in os.listdir(folder):
                    self.modules.setdefault(name, set()).add(module)

    def providers(self, target):
        """The modules a Qt include names, or None when it does not name a Qt header."""
        first, _, rest = target.partition("/")
        if rest and QT_MODULE.match(first):
            return {first}
        if QT_MODULE.match(target):
            return {target}
        if target in self.modules:
            return self.modules[target]
        if re.match(r"^Q[A-Z]\w*$", target):
            return set()  # looks like Qt, but no installed module has it
        return None


def sql_outside(target, shown, folder, qt):
    """Why this folder may not include this header of Qt SQL, or None."""
    modules = qt.providers(target)
    if modules and SQL_MODULE in modules and folder not in SQL_FOLDERS:
        return f"{folder}/ includes {shown} from QtSql; only downloads/ talks to a database"
    return None


def core_external(target, shown, folder, qt):
    """Why the core may not include this non-project header, or None when it may."""
    modules = qt.providers(target)
    if modules is not None:
        if modules & CORE_QT_MODULES:
            return None
        if SQL_MODULE in modules and folder in SQL_FOLDERS:
            return None
        if not modules:
            return f"the core includes {shown}, which is no Qt Core or Qt Network header"
        return (f"the core includes {shown} from {', '.join(sorted(modules))}; "
                f"the core may use Qt Core and Qt Network only")
    if (target in STD_HEADERS or target in PLATFORM_HEADERS
            or target.startswith(PLATFORM_PREFIXES) or target.startswith(LIBCURL_PREFIX)):
        return None
    return (f"the core includes {shown}, which is not Qt Core, Qt Network, libcurl or the "
            f"standard library")


# Files below src/ and apps/ that are not C++: every other file is read as C++, whatever its
# suffix (.ipp, .tpp, none), so a header cannot slip past the check by its name.
NOT_CPP_NAMES = {"CMakeLists.txt"}
NOT_CPP_SUFFIXES = (".txt", ".cmake", ".js", ".qrc", ".md", ".json", ".svg", ".png", ".py",
                    ".sh", ".htm", ".html", ".css", ".xml", ".desktop")
# The programs in apps/: which project folders each may include, and which Qt modules.
APPS = {
    "cli": ("the command-line tool uses the core alone", "core"),
    "krallix": ("the program starts the windows", "gui"),
    "render": ("the renderer is a program of its own; of the others it includes only util/'s "
               "headers", "util"),
}
DIRECTIVE = re.compile(r"^[ \t\f\v]*(?:#|%:)[ \t\f\v]*(include|include_next|import)\b[ \t\f\v]*(.*)$")
DEFINE = re.compile(r"^[ \t\f\v]*(?:#|%:)[ \t\f\v]*define[ \t\f\v]+([A-Za-z_]\w*)(?!\()[ \t\f\v]*(.*)$")
HEADER_NAME = re.compile(r'^([<"])([^>"\n]+)[>"]')


SPLICE = re.compile(r"\\[ \t]*\n")
# What may hold text that looks like a comment or a directive but is none, and the comments:
# a block comment (unclosed: to the end), a line comment, a raw string, a string and a
# character literal (a ' after a letter or digit is a digit separator).
LITERAL_OR_COMMENT = re.compile(
    r"/\*.*?(?:\*/|\Z)|//[^\n]*"
    r'|(?<![\w])(?:u8|[uUL])?R"([^ ()\\\t\v\f\n]{0,16})\(.*?(?:\)\1"|\Z)'
    r'|"(?:\\.|[^"\\\n])*"?'
    r"|(?<![\w'])'(?:\\.|[^'\\\n])*'?",
    re.S)


def spliced(text):
    """The text after the first translation phases (the byte-order mark dropped, every
    backslash-newline splice joined) and a function giving the physical line of an offset in
    it."""
    if text.startswith("\ufeff"):
        text = text[1:]
    text = text.replace("\r\n", "\n").replace("\r", "\n")
    joined, splices, last = [], [], 0
    for m in SPLICE.finditer(text):
        joined.append(text[last:m.start()])
        last = m.end()
        splices.append(sum(len(j) for j in joined))
    joined.append(text[last:])
    joined = "".join(joined)
    newlines = [m.start() for m in re.finditer("\n", joined)]

    def line_of(offset):
        return 1 + bisect.bisect_left(newlines, offset) + bisect.bisect_right(splices, offset)

    return joined, line_of


def without_comments(text, line_of):
    """Logical lines as (first physical line, text), each comment replaced by one space as the
    preprocessor does (a block comment joins the lines it spans), string and character
    literals kept whole so that a "//" inside one is no comment."""
    out, starts, last = [], [0], 0

    def plain(begin, end):  # code as it is; each line end starts a line
        out.append(text[begin:end])
        i = text.find("\n", begin, end)
        while i >= 0:
            starts.append(i + 1)
            i = text.find("\n", i + 1, end)

    for m in LITERAL_OR_COMMENT.finditer(text):
        plain(last, m.start())
        token = m.group(0)
        if token.startswith("/*"):
            out.append(" ")
        elif not token.startswith("//"):
            out.append(token.replace("\n", " "))  # a raw string holds no directive
        last = m.end()
    plain(last, len(text))
    return [(line_of(start), line) for start, line in zip(starts, "".join(out).split("\n"))]


def include_lines(text):
    """(physical line, quote, header, as written) for each include directive of a file,
    however it is spelt: comments inside, line splices, the "%:" digraph, a byte-order mark,
    or a macro this file defines as the header's name (a macro it does not define yields the
    quote None and the macro's name)."""
    lines = without_comments(*spliced(text))
    macros = {}
    for _, line in lines:
        m = DEFINE.match(line)
        if m:
            macros[m.group(1)] = m.group(2).strip()
    found = []
    for no, line in lines:
        m = DIRECTIVE.match(line)
        if not m:
            continue
        rest = m.group(2).strip()
        seen = []
        while not HEADER_NAME.match(rest) and rest in macros and rest not in seen:
            seen.append(rest)
            rest = macros[rest]
        h = HEADER_NAME.match(rest)
        written = " -> ".join(seen) if seen else rest
        if h:
            found.append((no, h.group(1), h.group(2), written))
        else:
            found.append((no, None, rest, written))
    return found


def project_place(target, including_file, root):
    """Where a project include resolves to: a core folder's name, "gui", "apps/NAME", or None
    for a header that is not the project's."""
    src = os.path.join(root, "src")
    for base in (os.path.dirname(including_file), os.path.join(src, "core"), src):
        path = os.path.normpath(os.path.join(base, target))
        if not (os.path.isfile(path) or os.path.isfile(path + ".in")):
            continue
        rel = os.path.relpath(path, root).split(os.sep)
        if rel[0] == "src" and len(rel) > 2:
            if rel[1] == "core" and len(rel) > 3:
                return rel[2]
            return rel[1]
        if rel[0] == "apps" and len(rel) > 2:
            return "apps/" + rel[1]
        if rel[0] != "..":
            return rel[0]
    return None


def source_files(root, planted):
    """Every C++ file below src/ and apps/, and the planted files that do not exist yet."""
    files = set()
    for top in ("src", "apps"):
        for base, _dirs, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name in NOT_CPP_NAMES or name.endswith(NOT_CPP_SUFFIXES):
                    continue
                files.add(os.path.relpath(os.path.join(base, name), root))
    return sorted(files | set(planted))


def area_of(rel):
    """The layer a file belongs to: ("core", folder), ("gui", None), ("apps", name), or None."""
    parts = rel.split(os.sep)
    if parts[:2] == ["src", "core"] and len(parts) > 2:
        return ("core", parts[2])
    if parts[:2] == ["src", "gui"]:
        return ("gui", None)
    if parts[0] == "apps" and len(parts) > 2:
        return ("apps", parts[1])
    return None


def read_source(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return ""
    if b"\0" in data:
        return None  # not a text file
    return data.decode("utf-8", errors="replace")


def problems(root, planted, qt):
    found = []
    for rel in source_files(root, planted):
        path = os.path.join(root, rel)
        text = read_source(path)
        if text is None:
            continue
        if rel in planted:
            text = (text + "\n" if text else "") + "\n".join(planted[rel]) + "\n"
        area = area_of(rel)
        if area is None:
            found.append(f"{rel}: lies in no layer (src/core/FOLDER, src/gui, apps/NAME)")
            continue
        kind, folder = area
        if kind == "core":
            if folder not in CORE_ORDER:
                found.append(f"{rel}: folder '{folder}' is not in the core's order")
                continue
            allowed = set(CORE_ORDER[: CORE_ORDER.index(folder) + 1])
            for group in CORE_SIDE_BY_SIDE:
                if folder in group:
                    allowed -= group - {folder}
            who = f"{folder}/"
        elif kind == "gui":
            folder, allowed, who = "gui", set(CORE_ORDER) | {"gui"}, "gui/"
        else:
            if folder not in APPS:
                found.append(f"{rel}: apps/{folder} is not among the known programs")
                continue
            uses = APPS[folder][1]
            allowed = {"apps/" + folder}
            if uses in ("core", "gui"):
                allowed |= set(CORE_ORDER)
            if uses == "gui":
                allowed.add("gui")
            if uses == "util":
                allowed.add("util")
            who = f"apps/{folder}"
        for no, quote, target, written in include_lines(text):
            if quote is None:
                found.append(f"{rel}:{no}: {who} includes through the macro {written}, which "
                             f"names no header in this file")
                continue
            shown = f"<{target}>" if quote == "<" else f'"{target}"'
            if written != target and written != shown:
                shown = f"{shown} (through the macro {written})"
            target = target.strip().replace("\\", "/")
            if target.endswith(".moc"):
                continue
            top = project_place(target, path, root)
            if top is None:
                why = sql_outside(target, shown, who.rstrip("/"), qt)
                if not why and (kind == "core" or (kind == "apps" and
                                                   APPS[folder][1] == "core")):
                    why = core_external(target, shown, folder, qt)
                    if why and kind == "apps":
                        why = why.replace("the core", who)
                if why:
                    found.append(f"{rel}:{no}: {why}")
                continue
            if top in allowed:
                continue
            if kind == "apps":
                found.append(f"{rel}:{no}: {who} includes {shown} from {top}; "
                             f"{APPS[folder][0]}")
            elif top == "gui":
                found.append(f"{rel}:{no}: the core includes {shown}, a window header (gui/)")
            elif any({folder, top} <= group for group in CORE_SIDE_BY_SIDE):
                found.append(f"{rel}:{no}: {folder}/ includes {shown} from {top}/, "
                             f"which stands beside it")
            elif top in CORE_ORDER:
                found.append(f"{rel}:{no}: {folder}/ includes {shown} from {top}/, "
                             f"which stands above it")
            else:
                found.append(f"{rel}:{no}: {who} includes {shown} from {top}/")
    return found


def unplaceholder(line):
    """A planted line with its placeholders written out: {BOM} the byte-order mark, {SPLICE} a
    backslash and a line end, {NL} a line end."""
    return line.replace("{BOM}", "\ufeff").replace("{SPLICE}", "\\\n").replace("{NL}", "\n")


def main(argv):
    args = argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__)
        return 2
    root = args.pop(0)
    planted = {}
    qt_include = None
    while args:
        option = args.pop(0)
        if option == "--plant" and len(args) >= 2:
            name = os.path.normpath(args.pop(0))
            planted.setdefault(name, []).append(unplaceholder(args.pop(0)))
        elif option == "--qt-include" and args:
            qt_include = args.pop(0)
        else:
            print(__doc__)
            return 2
    qt_root = qt_header_root(qt_include)
    if not qt_root:
        print("include order: Qt's headers not found (give --qt-include)")
        return 2
    found = problems(root, planted, QtHeaders(qt_root))
    for p in found:
        print(p)
    print(f"include order: {len(found)} problem(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
