#!/bin/sh
# The manual pages: clean under both mandoc's and groff's strictest checks,
# and every option a program's --help lists is described in its page.
# Usage: man_pages_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
man=$2/man
status=0
fail() { echo "man pages: $*" >&2; status=1; }

for page in "$man"/softview.1 "$man"/softview-open.1 "$man"/softview-thumbnail.1; do
    lint=$(mandoc -T lint -W warning "$page" 2>&1) || true
    [ -z "$lint" ] || fail "mandoc: $lint"
    warnings=$(groff -ww -z -man "$page" 2>&1) || true
    [ -z "$warnings" ] || fail "groff: $warnings"
done

for program in softview-open softview-thumbnail; do
    # The page's text as a reader sees it: roff's escaped hyphens plain.
    text=$(sed 's/\\-/-/g' "$man/$program.1")
    for option in $("$build/$program" --help | grep -o -- '--[a-z][a-z-]*\|\B-[a-z]\b' | sort -u); do
        printf '%s\n' "$text" | grep -q -- "^\.[BI]*R* *$option\b\|[ ]$option\b\|^$option\b" ||
            fail "$program.1 does not describe $option"
    done
done
# The keys softview-open's --help names, each with an entry of its own.
for key in B L E R S; do
    grep -q "^\.B $key\$" "$man/softview-open.1" || fail "softview-open.1 lacks the key $key"
done
grep -q '^\.BR Esc ", " Q ' "$man/softview-open.1" || fail "softview-open.1 lacks Esc and Q"
exit $status
