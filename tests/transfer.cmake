# The transfer component, the transfer engine and the command-line tool's network commands,
# against real servers on 127.0.0.1 (a test HTTP server and tinyproxy).
krallix_add_test(tst_inet tst_inet.cpp httptestserver.cpp)
krallix_add_test(tst_transferengine tst_transferengine.cpp httptestserver.cpp)
krallix_add_test(tst_cli_transfer tst_cli_transfer.cpp httptestserver.cpp
    ${PROJECT_SOURCE_DIR}/apps/cli/clicommands.cpp)
target_include_directories(tst_cli_transfer PRIVATE ${PROJECT_SOURCE_DIR}/apps/cli)
