#!/usr/bin/env bash
# The Debian package, as a packager and a user meet it: a Release build of a fresh build
# folder, `cpack -G DEB`, then
#  - its control data (name, version, architecture, library dependencies from dpkg-shlibdeps),
#  - the dependencies resolvable by apt on this system (apt-get install --simulate),
#  - its contents (programs, private library, desktop entry, icons, metadata, manual pages),
#  - desktop-file-validate and appstreamcli on the files as packaged, the entry's program and
#    icon present in the package,
#  - lintian (errors and warnings fail, but for the tags named below),
#  - dpkg installing it into a scratch root, the build folder deleted, and the installed
#    kivo-ai answering --version and --help without a display and drawing its window.
#
#   package_test.sh SOURCE_DIR SCRATCH_DIR VERSION
set -euo pipefail
source_dir="$1" scratch="$2" version="$3"

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

build="$scratch/build"
jobs="${KIVO_JOBS:-$(( $(nproc) > 4 ? $(nproc) / 2 : 2 ))}"
# Debian's hardening flags (with immediate binding), as a package build would use them.
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --get LDFLAGS)" \
      -DCMAKE_SHARED_LINKER_FLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" --parallel "$jobs" >"$scratch/build.log" 2>&1 || { tail -n 50 "$scratch/build.log"; fail "release build"; }
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
arch=$(dpkg --print-architecture)
deb="$scratch/kivo-ai_${version}_${arch}.deb"
mv "$build/kivo-ai_${version}_${arch}.deb" "$deb" || fail "no kivo-ai_${version}_${arch}.deb"

# Control data.
field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == kivo-ai ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version)"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ -n "$(field Maintainer)" && -n "$(field Description)" && -n "$(field Section)" ]] || fail "control fields missing"
depends=$(field Depends)
depend_names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 \
           libqt6multimedia6 libqt6keychain1 libqcoro6core0 libsqlite3-0 libssl3 libpulse0 \
           libavcodec59 libqrencode4; do
  grep -Fxq "$lib" <<<"$depend_names" || fail "Depends lacks $lib: $depends"
done
# Only libraries the programs link: nothing of the build machine's tool chain.
if grep -Eq 'libasan|libubsan|-dev( |,|$)' <<<"$depends"; then fail "Depends: $depends"; fi
# Every dependency is known to apt here and installable together with the package.
apt_out=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1) || { echo "$apt_out"; fail "apt-get cannot install the package"; }
grep -q '^Inst kivo-ai ' <<<"$apt_out" || { echo "$apt_out"; fail "apt-get would not install kivo-ai"; }

# Contents: all under /usr, what a desktop app needs, nothing of a developer's.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/contents"
for f in /usr/bin/kivo-ai /usr/bin/kivo-cli /usr/bin/kivo-devserver \
         /usr/share/applications/ai.kivo.KivoAI.desktop /usr/share/metainfo/ai.kivo.KivoAI.metainfo.xml \
         /usr/share/icons/hicolor/scalable/apps/ai.kivo.KivoAI.svg \
         /usr/share/man/man1/kivo-ai.1.gz /usr/share/man/man1/kivo-cli.1.gz \
         /usr/share/man/man1/kivo-devserver.1.gz /usr/share/doc/kivo-ai/changelog.gz; do
  grep -qx "$f" "$scratch/contents" || fail "not in the package: $f"
done
grep -Eqx '/usr/lib/([^/]+/)?kivo-ai/libkivo_app\.so' "$scratch/contents" || fail "no private libkivo_app.so"
grep -Eqx '/usr/lib/([^/]+/)?kivo-ai/libkivo_core\.so' "$scratch/contents" || fail "no private libkivo_core.so"
if grep -Ev '^/usr(/|$)' "$scratch/contents" | grep -q .; then fail "outside /usr: $(grep -Ev '^/usr(/|$)' "$scratch/contents")"; fi
if grep -Eq '(\.a|\.h|\.cmake|/usr/local/.*)$' "$scratch/contents"; then fail "developer files packaged"; fi

# The files as packaged validate; the entry starts a packaged program with a packaged icon.
unpacked="$scratch/unpacked"
dpkg-deb -x "$deb" "$unpacked"
desktop="$unpacked/usr/share/applications/ai.kivo.KivoAI.desktop"
validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $validation"
if grep -Eq 'error:|warning:' <<<"$validation"; then fail "desktop-file-validate: $validation"; fi
[[ -n "$validation" ]] && echo "desktop-file-validate: $validation"
appstreamcli validate --no-net --pedantic "$unpacked/usr/share/metainfo/ai.kivo.KivoAI.metainfo.xml" \
  || fail "appstreamcli validate"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[[ -x "$unpacked/usr/bin/$exec_name" ]] || fail "Exec=$exec_name is not a packaged program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ -f "$unpacked/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "no scalable icon $icon"
for size in 16 24 32 48 64 128 256 512; do
  png="$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [[ -f "$png" ]] || fail "no ${size}px icon"
  # A PNG whose header says size × size.
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a && "$got" == "${size}x${size}" ]] \
    || fail "$png is not a ${size}x${size} PNG ($got)"
done
grep -q '<svg' "$unpacked/usr/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the scalable icon is no SVG"

# lintian. no-copyright-file: the licence is the owners' to state; until then the package
# ships none.
allowed='no-copyright-file'
lintian_out=$(lintian --tag-display-limit 0 --display-info --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian:"
echo "${lintian_out:-  (no tags)}"
if grep -E '^[EW]: ' <<<"$lintian_out" | grep -Evw "$allowed" | grep -q .; then
  fail "lintian errors or warnings"
fi

# Installed by dpkg into a scratch root, with the build folder gone.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The root has no other packages, so its dependencies are left to the system's (checked above).
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless -i "$deb" >"$scratch/dpkg.log" 2>&1 \
  || { cat "$scratch/dpkg.log"; fail "dpkg -i into a scratch root"; }
[[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' kivo-ai)" == "install ok installed" ]] \
  || fail "dpkg does not list kivo-ai as installed"
rm -rf "$build"

app="$root/usr/bin/kivo-ai"
if ldd "$app" | grep -q 'not found'; then ldd "$app"; fail "a library of kivo-ai is missing"; fi
[[ "$(realpath "$(ldd "$app" | sed -n 's/.*libkivo_app\.so => \([^ ]*\).*/\1/p')")" == "$root"/usr/lib/*kivo-ai/libkivo_app.so ]] \
  || fail "kivo-ai does not load the installed libkivo_app.so"
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
for prog in kivo-ai kivo-cli kivo-devserver; do
  out=$("${no_display[@]}" "$root/usr/bin/$prog" --version) || fail "$prog --version"
  [[ "$out" == "$prog $version"* ]] || fail "$prog --version printed '$out'"
done
"${no_display[@]}" "$app" --help | grep -q -- '--version' || fail "kivo-ai --help without a display"
home="$scratch/home"
mkdir -p "$home/data" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=disabled: \
  "$app" --exit-after 1500 --screenshot "$scratch/window.png" >"$scratch/app.log" 2>&1 \
  || { cat "$scratch/app.log"; fail "the installed kivo-ai did not start and close"; }
[[ -s "$scratch/window.png" ]] || fail "the installed kivo-ai drew no window"
echo "package $(basename "$deb") checked"
