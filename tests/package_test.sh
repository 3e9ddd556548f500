#!/bin/sh
# The Debian package, unpacked into a scratch folder: its programs run from
# there, its desktop entry validates, and its thumbnailer entry's Exec line,
# with %s %i %o filled in as a file manager fills them, writes a thumbnail.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/pkg/softview_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2-2.0-0 libsdl2-image-2.0-0 libpng16-16 libassimp5 libtinygltf shared-mime-info; do
    case $depends in *"$library"*) ;; *) fail "Depends lacks $library: $depends" ;; esac
done
root=$scratch/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin

for program in softview-open softview-thumbnail; do
    "$bin/$program" --help >"$scratch/help" || fail "$program --help failed"
    head -n 1 "$scratch/help" | grep -q "^usage: $program " || fail "$program --help: $(head -n 1 "$scratch/help")"
    # tinygltf and Assimp are the readers' module's, loaded only by a child that reads such a file.
    if readelf -d "$bin/$program" | grep -E 'NEEDED.*lib(assimp|tinygltf|draco)'; then
        fail "$program loads the readers' libraries itself"
    fi
done
# The module is found from the unpacked programs: a glTF model with its
# texture and a GLB model give thumbnails.
for model in BoxTextured.gltf house.glb; do
    env -u DISPLAY "$bin/softview-thumbnail" -s 64 "$source/tests/fixtures/gltf/$model" "$scratch/$model.png" ||
        fail "no thumbnail of $model from the package"
    file "$scratch/$model.png" | grep -q 'PNG image data, 64 x 64' || fail "thumbnail of $model: $(file "$scratch/$model.png")"
done
# The menu viewer from its command, which starts it beside its data: the
# first model loads whole; a quit signal takes it back to the menu, where
# "4" ends it.
printf '1\n4\n' | SDL_VIDEODRIVER=dummy timeout -k 2 -s TERM 3 "$bin/softview" >"$scratch/menu" 2>/dev/null || true
expected=$(cd "$source/assets" && printf '1\n4\n' | SDL_VIDEODRIVER=dummy timeout -k 2 -s TERM 3 "$build/softview" 2>/dev/null | grep '^Loaded' || true)
grep -q "^Loaded [1-9]" "$scratch/menu" && grep -qx "$expected" "$scratch/menu" ||
    fail "softview did not load its model as from assets/: $(grep Loaded "$scratch/menu")"

desktop-file-validate "$root/usr/share/applications/softview-open.desktop" || fail "the desktop entry does not validate"
grep -q '^Exec=softview-open %f$' "$root/usr/share/applications/softview-open.desktop" || fail "desktop Exec line"
test -s "$root/usr/share/icons/hicolor/scalable/apps/softview.svg" || fail "no icon"

# Each MIME type named is one shared-mime-info defines, or one the package
# installs itself.
for entry in "$root/usr/share/applications/softview-open.desktop" "$root/usr/share/thumbnailers/softview.thumbnailer"; do
    for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
        grep -q "<mime-type type=\"$type\">" /usr/share/mime/packages/freedesktop.org.xml \
            "$root"/usr/share/mime/packages/*.xml || fail "$type is neither shared-mime-info's nor the package's"
    done
done
xmllint --noout "$root"/usr/share/mime/packages/*.xml 2>/dev/null || ! command -v xmllint >/dev/null ||
    fail "a MIME package file is not well-formed XML"

exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/thumbnailers/softview.thumbnailer")
out="$scratch/thumbnail of a house.png"
model="$source/tests/fixtures/open/house/house.obj"
# As a file manager does: the fields are whole arguments, whatever spaces they hold.
set -- $exec_line
command=$1
shift
for field in "$@"; do
    case $field in
        %s) set -- "$@" 128 ;;
        %i) set -- "$@" "$model" ;;
        %o) set -- "$@" "$out" ;;
        *) set -- "$@" "$field" ;;
    esac
    shift
done
env -u DISPLAY PATH="$bin:$PATH" "$command" "$@" || fail "the thumbnailer entry's Exec line failed: $exec_line"
file "$out" | grep -q 'PNG image data, 128 x 128, 8-bit/color RGBA' || fail "thumbnail: $(file "$out")"
echo "package test: $(basename "$deb") passes"
