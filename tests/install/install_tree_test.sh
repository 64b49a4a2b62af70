#!/usr/bin/env bash
# `cmake --install` into a prefix, then the installed programs run from there: moved to
# another folder (their library path is relative to themselves, nothing points into the
# build folder), --version and --help without a display, the app's window drawn offscreen,
# the manual pages readable by man.
#
#   install_tree_test.sh BUILD_DIR SCRATCH_DIR VERSION
set -euo pipefail
build_dir="$1" scratch="$2" version="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/stage" >/dev/null

# GNU layout: what the prefix holds, whatever the library directory is called there.
libdir=$(cd "$scratch/stage" && find lib* -maxdepth 2 -type d -name kivo-ai | head -n 1)
[[ -n "$libdir" ]] || fail "no private library directory under $scratch/stage/lib*"
for f in bin/kivo-ai bin/kivo-cli bin/kivo-devserver "$libdir/libkivo_app.so" "$libdir/libkivo_core.so" \
         "$libdir/libkivo_cli_commands.so" "$libdir/libkivo_cli_voice_activity.so" \
         "$libdir/libkivo_cli_desktop_audio.so" \
         share/applications/ai.kivo.KivoAI.desktop share/metainfo/ai.kivo.KivoAI.metainfo.xml \
         share/icons/hicolor/scalable/apps/ai.kivo.KivoAI.svg \
         share/icons/hicolor/16x16/apps/ai.kivo.KivoAI.png \
         share/icons/hicolor/512x512/apps/ai.kivo.KivoAI.png \
         share/man/man1/kivo-ai.1.gz share/man/man1/kivo-cli.1.gz share/man/man1/kivo-devserver.1.gz; do
  [[ -f "$scratch/stage/$f" ]] || fail "not installed: $f"
done
# Nothing of ours lands in a public library folder.
if find "$scratch/stage" -name 'lib*.so*' ! -path "*/$libdir/*" | grep -q .; then
  fail "a library outside $libdir: $(find "$scratch/stage" -name 'lib*.so*' ! -path "*/$libdir/*")"
fi

# Library paths: relative to the binary, or none.
runpath() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p'; }
libdir_from_bin=$(realpath -m --relative-to="$scratch/stage/bin" "$scratch/stage/$libdir")
for prog in kivo-ai kivo-cli; do
  got=$(runpath "$scratch/stage/bin/$prog")
  [[ "$got" == "\$ORIGIN/$libdir_from_bin" ]] || fail "$prog: library path '$got'"
done
for file in bin/kivo-devserver "$libdir/libkivo_core.so"; do
  got=$(runpath "$scratch/stage/$file")
  [[ -z "$got" ]] || fail "$file: library path '$got'"
done
got=$(runpath "$scratch/stage/$libdir/libkivo_app.so")
[[ "$got" == '$ORIGIN' ]] || fail "libkivo_app.so: library path '$got'"
for file in "$scratch/stage/bin/"* "$scratch/stage/$libdir/"*.so; do
  if readelf -d "$file" | grep -F "$build_dir"; then
    fail "the build folder appears in the dynamic section of $file"
  fi
done

# The tree works from wherever it is moved to.
mv "$scratch/stage" "$scratch/moved"
prefix="$scratch/moved"
resolved=$(ldd "$prefix/bin/kivo-ai" | sed -n 's/.*libkivo_app\.so => \([^ ]*\).*/\1/p')
[[ "$(realpath "$resolved")" == "$prefix/$libdir/libkivo_app.so" ]] || fail "kivo-ai loads libkivo_app.so from '$resolved'"
# kivo-cli links no library of ours; the commands module it loads finds the services library
# beside itself.
resolved=$(ldd "$prefix/$libdir/libkivo_cli_commands.so" | sed -n 's/.*libkivo_core\.so => \([^ ]*\).*/\1/p')
[[ "$(realpath "$resolved")" == "$prefix/$libdir/libkivo_core.so" ]] || fail "the commands module loads libkivo_core.so from '$resolved'"

version_re="^%s ${version//./\\.}( \\(git [0-9a-f]+(-dirty)?\\))?\$"
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
for prog in kivo-ai kivo-cli kivo-devserver; do
  out=$("${no_display[@]}" "$prefix/bin/$prog" --version) || fail "$prog --version failed"
  # shellcheck disable=SC2059
  [[ "$out" =~ $(printf "$version_re" "$prog") ]] || fail "$prog --version printed '$out'"
done
out=$("${no_display[@]}" "$prefix/bin/kivo-ai" --help) || fail "kivo-ai --help failed without a display"
grep -q -- '--version' <<<"$out" || fail "kivo-ai --help: $out"
grep -q -- '--exit-after' <<<"$out" || fail "kivo-ai --help: $out"
# kivo-cli finds its plug-in modules in the moved prefix: trimming loads the detector's.
: >"$scratch/empty.aac"
out=$(XDG_DATA_HOME="$scratch/cli-data" "$prefix/bin/kivo-cli" trim -o "$scratch/trimmed.aac" \
  "$scratch/empty.aac" 2>&1) || fail "kivo-cli trim failed in the moved prefix: $out"
out=$("$prefix/bin/kivo-devserver" --help) || fail "kivo-devserver --help failed"
grep -q 'kivo-devserver serve' <<<"$out" || fail "kivo-devserver --help: $out"

# The installed app opens its window and draws it.
home="$scratch/home"
mkdir -p "$home/data" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$prefix/bin/kivo-ai" --exit-after 1500 --screenshot "$scratch/window.png" \
  || fail "the installed kivo-ai did not start and exit cleanly"
[[ -s "$scratch/window.png" ]] || fail "the installed kivo-ai drew no window"
# It remembered its size for the next start.
grep -q '^geometry=' "$home/config/kivo-ai/window.conf" || fail "window geometry not remembered"

# The manual pages render without warnings and name their program and version.
for prog in kivo-ai kivo-cli kivo-devserver; do
  page="$prefix/share/man/man1/$prog.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [[ -z "$warnings" ]] || fail "$prog.1: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  grep -q "^NAME" <<<"$text" && grep -q "$prog" <<<"$text" && grep -q "Kivo AI $version" <<<"$text" \
    || fail "$prog.1 does not read as its manual page"
done
echo "installed tree works from $prefix"
