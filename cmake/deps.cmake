find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
# SQLite files of the program (history, phrases, usage) through SQLiteCpp.
find_package(SQLiteCpp REQUIRED)
# HTTPS fetches (phrase packs, model files).
find_package(CURL REQUIRED)

# ONNX Runtime, placed in .deps by scripts/setup.
set(ORT_ROOT ${CMAKE_SOURCE_DIR}/.deps/onnxruntime)
if(NOT EXISTS ${ORT_ROOT}/lib/libonnxruntime.so)
  message(FATAL_ERROR "ONNX Runtime is missing: run scripts/setup")
endif()
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ORT_ROOT}/lib/libonnxruntime.so
  INTERFACE_INCLUDE_DIRECTORIES ${ORT_ROOT}/include)
set(CMAKE_BUILD_RPATH ${ORT_ROOT}/lib)

# Libraries of the application layers; each area adds what it needs here.
set(APP_SYSTEM_LIBS ${CMAKE_DL_LIBS})
# Settings: AES-256-GCM protection of stored API keys.
find_package(OpenSSL REQUIRED)
list(APPEND APP_SYSTEM_LIBS OpenSSL::Crypto)
# Model downloads: gzip-compressed tar archives of folder models.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
list(APPEND APP_SYSTEM_LIBS PkgConfig::LIBARCHIVE)

# Audio: devices (PulseAudio client), files (libsndfile), resampling (libsoxr).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
list(APPEND APP_SYSTEM_LIBS PkgConfig::PULSE PkgConfig::SNDFILE PkgConfig::SOXR)

# Desktop shell: GTK 3, WebKitGTK 4.1, Ayatana AppIndicator (tray).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# The X shapes the back end cuts a transparent window to, without a compositor.
pkg_check_modules(XSHAPE REQUIRED IMPORTED_TARGET xext)
# Linked only into the back-end module (see the top-level CMakeLists.txt).
set(GTK_BACKEND_LIBS PkgConfig::GTK3 PkgConfig::WEBKIT2GTK PkgConfig::APPINDICATOR PkgConfig::XSHAPE)

# X11 input (windowed runs): the display thread, key grabs, XInput2 raw events, XTest; the
# connection's XCB side for questions asked together in one round trip, and for the X-Resource
# extension's answer of which process made a window.
pkg_check_modules(X11INPUT REQUIRED IMPORTED_TARGET x11 x11-xcb xcb-xinput xcb-res xi xtst)
list(APPEND APP_SYSTEM_LIBS PkgConfig::X11INPUT)
# Text delivery: key translation (xkbcommon on its own connection); the accessibility bus through
# a private libdbus connection of the accessibility worker (libdbus is loaded with PulseAudio's
# client anyway), with AT-SPI's header of constants only.
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon xkbcommon-x11 xcb xcb-xkb)
pkg_check_modules(ATSPI_HEADERS REQUIRED atspi-2)
# (The accessibility module's own include folders, AT-SPI's, hold libdbus's headers: only the
# library is linked, so no other file's compile command changes.)
pkg_check_modules(DBUS REQUIRED dbus-1)
list(APPEND APP_SYSTEM_LIBS PkgConfig::XKBCOMMON ${DBUS_LINK_LIBRARIES})

# Chinese script conversion of dictated text (Debian's OpenCC with its tw2sp and s2tw data).
pkg_check_modules(OPENCC REQUIRED IMPORTED_TARGET opencc)
list(APPEND APP_SYSTEM_LIBS PkgConfig::OPENCC)

# Spelling: Hunspell with Debian's en_US dictionary (the grammar rules are our own).
pkg_check_modules(HUNSPELL REQUIRED IMPORTED_TARGET hunspell)
list(APPEND APP_SYSTEM_LIBS PkgConfig::HUNSPELL)
