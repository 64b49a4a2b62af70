# A Debian package of the installed tree: `cpack -G DEB` in a build folder configured with
# -DCMAKE_INSTALL_PREFIX=/usr (a Release build without tests is the one to ship). Library
# dependencies come from dpkg-shlibdeps over the installed binaries; what the programs start
# or load at run time without linking it is named below.
set(CPACK_PACKAGE_NAME "kivo-ai")
set(CPACK_PACKAGE_VENDOR "Kivo AI")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting notes desktop client")
set(CPACK_PACKAGE_DESCRIPTION
    "Kivo AI records a meeting from the microphone and from one chosen meeting\n"
    "application's own audio, keeps the recording crash-safe, trims long silences,\n"
    "packs the audio losslessly into M4A and syncs it to the Kivo server, which\n"
    "transcribes, summarises and indexes it.\n"
    "\n"
    "The package holds the desktop app (kivo-ai), its command-line tools (kivo-cli)\n"
    "and a local stand-in of the server for development (kivo-devserver).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_CONTACT "Kivo AI developers <desktop@kivo.ai>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The recorder's resampler loads libswresample at run time (dlopen), so shlibdeps cannot see it.
pkg_check_modules(KIVO_PACKAGE_SWRESAMPLE REQUIRED libswresample)
string(REGEX MATCH "^[0-9]+" KIVO_SWRESAMPLE_MAJOR "${KIVO_PACKAGE_SWRESAMPLE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libswresample${KIVO_SWRESAMPLE_MAJOR}")
# Loaded, not linked: Qt's X11 platform plug-in and media back end come with the libraries
# above; the Wayland plug-in, the opener for links, the desktop portal (dark mode), the secret
# store for the session, and the recogniser's model and speech engine of kivo-devserver are
# wanted but not required, as is a colour emoji font for the few symbols the screens use.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, fonts-noto-color-emoji, xdg-utils, xdg-desktop-portal, gnome-keyring | kwalletmanager, gstreamer1.0-plugins-good, gstreamer1.0-libav, gstreamer1.0-pulseaudio, pocketsphinx-en-us, espeak-ng")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio")

include(CPack)
