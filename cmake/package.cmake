# The Debian packages: "cpack -G DEB" in a build folder (scripts/package.sh makes a release
# build first) turns the install rules of data/CMakeLists.txt into one package per component:
#   krallix_<VERSION>_<arch>.deb         the programs, help, menu entry, icon, documents
#   krallix-render_<VERSION>_<arch>.deb  the page renderer on Qt WebEngine (where it is built)
# so that installing Krallix does not pull Qt WebEngine; krallix recommends the renderer.
set(CPACK_PACKAGE_NAME krallix)
set(CPACK_PACKAGE_VENDOR "Tervano Software")
set(CPACK_PACKAGE_CONTACT "Tervano Software <support@tervano.de>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL krallix)
if(TARGET krallix-render)
    list(APPEND CPACK_COMPONENTS_ALL render)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE krallix)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tervano.de/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries each package's programs link, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# krallix. libcurl is loaded when the first transfer starts (src/core/http/curlapi.cpp) and
# the archive opens SQLite through Qt's plugin, so neither is seen by dpkg-shlibdeps; the
# windows are laid out for Liberation Sans (src/gui/programlook.cpp); the preview reads WebP
# and TIFF through Qt's image-format plugins (AVIF through libavif, which dpkg-shlibdeps
# finds). Recommended: the
# renderer, Qt's own German texts (buttons, folder picker) and the desktop's opener for
# folders, help pages and web links.
set(CPACK_DEBIAN_KRALLIX_PACKAGE_NAME krallix)
set(CPACK_DEBIAN_KRALLIX_PACKAGE_DEPENDS
    "libcurl4 (>= 7.80) | libcurl3-gnutls (>= 7.80), libqt6sql6-sqlite, fonts-liberation2, qt6-image-formats-plugins")
set(CPACK_DEBIAN_KRALLIX_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
if(TARGET krallix-render)
    string(PREPEND CPACK_DEBIAN_KRALLIX_PACKAGE_RECOMMENDS "krallix-render, ")
endif()
set(CPACK_DEBIAN_KRALLIX_DESCRIPTION
    "collects the pictures of a web page for download
Krallix collects the pictures of a web page. Drag the page's address onto its
target button, or copy it and press the button: Krallix fetches the page, lists
every picture it links to and downloads them into a folder of your choice,
without ever overwriting a file. A proxy server with a login can be used.
The program speaks German. The package also holds krallix-cli, which lists or
fetches a page's pictures on the command line.")

# krallix-render: the same version of Krallix, and Qt WebEngine through dpkg-shlibdeps.
set(CPACK_DEBIAN_RENDER_PACKAGE_NAME krallix-render)
set(CPACK_DEBIAN_RENDER_PACKAGE_DEPENDS "krallix (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RENDER_DESCRIPTION
    "page renderer for Krallix, for pages built by JavaScript
Some web pages put their pictures in place only when their scripts run. With
the option \"Seiten mit JavaScript darstellen\" Krallix hands such a page to
this renderer, which shows it without a window on Qt WebEngine and reports
the pictures the page holds once its scripts have run.")
include(CPack)
