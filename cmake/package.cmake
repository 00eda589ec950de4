# The Debian package: "cpack -G DEB" in a build folder (scripts/package.sh makes a release
# build first) turns the install rules of data/CMakeLists.txt into krallix_<VERSION>_<arch>.deb.
set(CPACK_PACKAGE_NAME krallix)
set(CPACK_PACKAGE_VENDOR "Tervano Software")
set(CPACK_PACKAGE_CONTACT "Tervano Software <support@tervano.de>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collects the pictures of a web page for download")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tervano.de/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs link, from dpkg-shlibdeps; libcurl is loaded when the first
# transfer starts (src/core/http/curlapi.cpp), so it is named here, in either build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80) | libcurl3-gnutls (>= 7.80)")
# Qt's own German texts (buttons, folder picker), the font the layout was made for, and the
# desktop's opener for folders, help pages and web links.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Krallix collects the pictures of a web page. Drag the page's address onto its
target button, or copy it and press the button: Krallix fetches the page, lists
every picture it links to and downloads them into a folder of your choice,
without ever overwriting a file. A proxy server with a login can be used.
The program speaks German. The package also holds krallix-cli, which lists or
fetches a page's pictures on the command line.")
include(CPack)
