# Settings store, password scrambling, options window, help and web links.
krallix_add_test(tst_appsettings tst_appsettings.cpp)
krallix_add_test(tst_scramble tst_scramble.cpp)
krallix_add_test(tst_optfrm tst_optfrm.cpp GUI)
krallix_add_test(tst_help tst_help.cpp)
# The help pages must already lie beside the program when the help test runs.
add_dependencies(tst_help krallix_help)
target_compile_definitions(tst_help PRIVATE
    KRALLIX_PROGRAM_DIR="$<TARGET_FILE_DIR:krallix>"
    KRALLIX_HELP_SOURCE_DIR="${PROJECT_SOURCE_DIR}/help")
# Set KRALLIX_RENDER_DIR to keep the pictures of the options window that the test renders.
