# Start-up time to the first painted window: the program's start-up and, as the baseline, a
# plain window of 25 widgets in a program that links Qt Widgets alone. Run bench/startup_bench.sh.
add_executable(bench_startup ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE krallix_gui krallix_warnings)

add_executable(bench_startup_trivial ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp)
target_compile_definitions(bench_startup_trivial PRIVATE BENCH_TRIVIAL_ONLY)
target_link_libraries(bench_startup_trivial PRIVATE Qt6::Widgets krallix_warnings)
