#!/bin/bash
# softview-open's bash completion, as bash-completion runs it: each line
# typed so far, and what the Tab key offers.
# Usage: completion_test.sh SOURCE_DIR
set -u
source /usr/share/bash-completion/bash_completion
source "$1/desktop/softview-open.bash-completion"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && mkdir models && touch house.obj CRATE.OBJ ship.fbx SCENE.DAE notes.txt brick.png frame.ppm
status=0

# offers LINE EXPECTED: completes the last word of LINE (the words
# separated by spaces; a trailing space starts an empty word).
offers() {
    local line=$1 expected=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\).*/\1/')" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
        "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    if [[ $got != "$expected " ]]; then
        echo "completion of \"$line\": offered \"$got\", expected \"$expected \"" >&2
        status=1
    fi
}

offers "softview-open --u" "--up"
offers "softview-open --ma" "--max-texture-memory"
offers "softview-open --up " "+x +y +z -x -y -z"
offers "softview-open " "CRATE.OBJ SCENE.DAE house.obj models ship.fbx"
offers "softview-open --exact " "CRATE.OBJ SCENE.DAE house.obj models ship.fbx"
offers "softview-open --up +z " "CRATE.OBJ SCENE.DAE house.obj models ship.fbx"
offers "softview-open house.obj " "brick.png frame.ppm models"
offers "softview-open --snapshot " "brick.png frame.ppm models"
offers "softview-thumbnail --ti" "--timeout"
exit $status
