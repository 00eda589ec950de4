# The transfer component (libcurl driven by the Qt event loop) and the transfer engine.
find_package(CURL 7.80 REQUIRED GLOBAL)
target_sources(krallix_core PRIVATE inet.cpp transferengine.cpp)
target_link_libraries(krallix_core PRIVATE CURL::libcurl)
