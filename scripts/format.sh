#!/usr/bin/env bash
# Formats the tree's C++ files with clang-format (the style in .clang-format).
#   scripts/format.sh           formats every file in place
#   scripts/format.sh --check   changes nothing; lists the files that differ from the style and
#                               exits 1 when there is any
# Takes the files git knows (tracked and new, not ignored), except generated tables and the
# templates CMake fills in (*.h.in).
# CLANG_FORMAT names the program (default: clang-format-14, else clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
    for t in clang-format-14 clang-format; do
        if command -v "$t" >/dev/null; then tool=$t; break; fi
    done
fi
[ -n "$tool" ] || { echo "clang-format not found (package clang-format)" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard \
    -- '*.cpp' '*.h' ':!:*_table.inc')
differ=0
for f in "${files[@]}"; do
    [ -f "$f" ] || continue
    if ((check)); then
        if ! "$tool" --style=file "$f" | cmp -s - "$f"; then
            echo "$f"
            differ=1
        fi
    else
        "$tool" --style=file -i "$f"
    fi
done
if ((check && differ)); then
    echo "These files differ from .clang-format; run scripts/format.sh" >&2
    exit 1
fi
exit 0
