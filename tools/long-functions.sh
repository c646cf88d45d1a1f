#!/usr/bin/env bash
# Lists the product's functions longer than a limit (80 lines by default) and
# its files longer than another (600), longest first; exits 1 when there are
# any. A function's length is counted from the line of its body's opening
# brace to the line of its closing brace. Lambdas and local classes count as
# part of the function that holds them.
#
#   tools/long-functions.sh [--max-function N] [--max-file N] [PATH...]
#
# PATHs are folders or files; by default the product's folders. Needs only
# bash, find and awk: braces in comments, strings, character and raw string
# literals are skipped; preprocessor lines are ignored.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

max_function=80
max_file=600
paths=()
while [ $# -gt 0 ]; do
    case "$1" in
        --max-function) max_function="$2"; shift 2 ;;
        --max-file) max_file="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) paths+=("$1"); shift ;;
    esac
done
if [ ${#paths[@]} -eq 0 ]; then
    paths=(app cli device firmware image job ledger link platform sim)
fi

mapfile -t files < <(find "${paths[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ files under: ${paths[*]}" >&2
    exit 2
fi

functions="$(awk -v limit="$max_function" '
function trim(s) { sub(/^[ \t\r\n]+/, "", s); sub(/[ \t\r\n]+$/, "", s); return s }

# The name a function head declares: the qualified identifier before its
# parameter list, prefixed with the classes it is defined in.
function head_name(h,    i, depth, c, name, parts) {
    # The parameter list is the first "(" at the bracket depth of the head
    # that is not part of a template argument list.
    depth = 0
    for (i = 1; i <= length(h); i++) {
        c = substr(h, i, 1)
        if (c == "<") depth++
        else if (c == ">" && depth > 0) depth--
        else if (c == "(" && depth == 0) break
    }
    name = trim(substr(h, 1, i - 1))
    if (name ~ /operator[ \t]*$/ && substr(h, i, 2) == "()") name = name "()"
    sub(/.*[ \t*&]/, "", name)
    return name
}

function class_prefix(    i, p) {
    p = ""
    for (i = 1; i <= top; i++) {
        if (kind[i] == "class" && cname[i] != "") p = p cname[i] "::"
    }
    return p
}

# What a "{" opens, from the text since the last ";", "{" or "}".
function classify(h,    t) {
    t = trim(h)
    if (t ~ /(^|[^A-Za-z0-9_])(namespace|extern)([^A-Za-z0-9_]|$)/ && t !~ /\(/) return "namespace"
    if (t ~ /(^|[^A-Za-z0-9_:])(class|struct|union|enum)([^A-Za-z0-9_]|$)/ && t !~ /\)[ \t]*$/) return "class"
    if (t ~ /\)[ \t]*((const|noexcept|override|final|mutable|volatile|&|&&)[ \t]*)*$/) return "function"
    if (t ~ /\)[ \t]*((const|noexcept|override|final|mutable)[ \t]*)*->[^=;]*$/) return "function"
    if (t ~ /\)[ \t]*(noexcept[ \t]*)?:[^:]/) return "ctor"  # an initialiser list follows
    return "data"
}

FNR == 1 {
    top = 0; head = ""; in_block_comment = 0; in_raw = 0; fn_depth = 0
}
{
    line = $0
    if (!in_block_comment && !in_raw && line ~ /^[ \t]*#/) { head = head " "; next }
    n = length(line)
    for (i = 1; i <= n; i++) {
        c = substr(line, i, 1)
        if (in_block_comment) {
            if (c == "*" && substr(line, i + 1, 1) == "/") { in_block_comment = 0; i++ }
            continue
        }
        if (in_raw) {
            end_at = index(substr(line, i), raw_end)
            if (end_at == 0) { i = n; continue }
            i += end_at + length(raw_end) - 2
            in_raw = 0
            head = head "\"\""
            continue
        }
        if (c == "/" && substr(line, i + 1, 1) == "/") break
        if (c == "/" && substr(line, i + 1, 1) == "*") { in_block_comment = 1; i++; continue }
        if (c == "R" && substr(line, i + 1, 1) == "\"" && (i == 1 || substr(line, i - 1, 1) !~ /[A-Za-z0-9_]/)) {
            rest = substr(line, i + 2)
            open_at = index(rest, "(")
            raw_end = ")" substr(rest, 1, open_at - 1) "\""
            in_raw = 1
            i += 1 + open_at
            continue
        }
        if (c == "\"" || c == "\x27") {
            # A digit separator (1\x27000) is no character literal.
            if (c == "\x27" && i > 1 && substr(line, i - 1, 1) ~ /[0-9A-Fa-f]/ && substr(line, i + 1, 1) ~ /[0-9A-Fa-f]/) continue
            for (j = i + 1; j <= n; j++) {
                d = substr(line, j, 1)
                if (d == "\\") { j++; continue }
                if (d == c) break
            }
            i = j
            head = head c c
            continue
        }
        if (fn_depth > 0) {
            if (c == "{") fn_depth++
            else if (c == "}") {
                fn_depth--
                if (fn_depth == 0) {
                    len = FNR - fn_line + 1
                    if (len > limit) printf "%4d %s:%d %s\n", len, FILENAME, fn_line, fn_name
                    head = ""
                }
            }
            continue
        }
        if (c == "{") {
            what = classify(head)
            if (what == "ctor") {
                # A brace that starts a member initialiser (m_a{b}) belongs to
                # the list; the one after ")" or "}" is the body.
                t = trim(head)
                if (t ~ /[A-Za-z0-9_>]$/) {
                    top++; kind[top] = "init"; cname[top] = ""
                    head = head "{"
                    continue
                }
                what = "function"
            }
            if (what == "function") {
                fn_depth = 1; fn_line = FNR
                fn_name = class_prefix() head_name(head)
                continue
            }
            top++; kind[top] = what; cname[top] = ""
            if (what == "class") {
                t = trim(head)
                sub(/[ \t]*:[^:].*$/, "", t)         # bases
                sub(/[ \t]+final$/, "", t)
                sub(/^.*[ \t]/, "", t)
                cname[top] = t
            }
            if (what == "data") head = head "{"
            else head = ""
            continue
        }
        if (c == "}") {
            if (top > 0) {
                closing = kind[top]
                top--
                if (closing == "init" || closing == "data") { head = head "}"; continue }
            }
            head = ""
            continue
        }
        if (c == ";") {
            if (top == 0 || (kind[top] != "init" && kind[top] != "data")) head = ""
            else head = head c
            continue
        }
        head = head c
    }
    head = head " "
}
' "${files[@]}" | sort -k1,1nr -k2,2)"

long_files="$(wc -l "${files[@]}" | awk -v limit="$max_file" '$2 != "total" && $1 > limit { printf "%4d %s\n", $1, $2 }' |
    sort -k1,1nr -k2,2)"

status=0
if [ -n "$functions" ]; then
    echo "Functions over $max_function lines (lines, where, name):"
    echo "$functions" | sed 's/^/  /'
    status=1
fi
if [ -n "$long_files" ]; then
    echo "Files over $max_file lines:"
    echo "$long_files" | sed 's/^/  /'
    status=1
fi
if [ $status -eq 0 ]; then
    echo "no function over $max_function lines, no file over $max_file lines"
fi
exit $status
