# Help pages and web links. The pages in help/ are copied beside the program in the build
# tree (where ShowOnlineHelp looks first) and installed to <datadir>/krallix/help.
target_sources(krallix_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/help.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/help.cpp TARGET_DIRECTORY krallix_core
    PROPERTIES COMPILE_DEFINITIONS KRALLIX_INSTALL_DATADIR="${CMAKE_INSTALL_DATADIR}")

file(GLOB KRALLIX_HELP_FILES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/help/*.htm ${PROJECT_SOURCE_DIR}/help/*.css)
add_custom_target(krallix_help ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KRALLIX_HELP_FILES} $<TARGET_FILE_DIR:krallix>
    SOURCES ${KRALLIX_HELP_FILES}
    COMMENT "Copying the help pages beside the program")
install(FILES ${KRALLIX_HELP_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/krallix/help)
