# Settings store, password scrambling (core) and the options window (windows).
target_sources(krallix_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/appsettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scramble.cpp)
target_sources(krallix_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/optfrm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/topmost.cpp)
