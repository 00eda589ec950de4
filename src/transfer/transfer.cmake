# The transfer component (libcurl driven by the Qt event loop) and the transfer engine.
# libcurl is loaded when the first transfer starts (curlapi.cpp); only its headers are used
# at build time.
find_package(CURL 7.80 REQUIRED GLOBAL)
target_sources(krallix_core PRIVATE inet.cpp curlapi.cpp transferengine.cpp)
target_include_directories(krallix_core PRIVATE
    $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
