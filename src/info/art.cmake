# The program's pictures, compiled into the window library as ":/art/<name>.svg".
set(_art_dir ${PROJECT_SOURCE_DIR}/resources/art)
qt_add_resources(krallix_gui "art" PREFIX "/art" BASE ${_art_dir}
    FILES
        ${_art_dir}/icon.svg
        ${_art_dir}/info.svg
        ${_art_dir}/banner-upright.svg
        ${_art_dir}/banner-flat.svg
        ${_art_dir}/photo-column.svg
        ${_art_dir}/drop.svg
        ${_art_dir}/folder-pick.svg
        ${_art_dir}/folder-open.svg)

# Desktop integration: the icon and the menu entry.
install(FILES ${_art_dir}/icon.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME krallix.svg)
install(FILES ${PROJECT_SOURCE_DIR}/resources/krallix.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
