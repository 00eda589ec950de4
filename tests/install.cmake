# The installed program where a Linux desktop finds it, and its command-line tool run from the
# installation, also as a user who may not write the program folder (as root only).
add_test(NAME install_check COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_check.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_check PROPERTIES
    ENVIRONMENT "CMAKE_COMMAND=${CMAKE_COMMAND}"
    TIMEOUT 120)
