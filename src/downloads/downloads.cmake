# Download list file and commands, download folder resolution and folder commands.
target_sources(krallix_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/downloadlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloadfolder.cpp)
target_sources(krallix_gui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/folderpicker.cpp)
if(WIN32)
    target_link_libraries(krallix_core PRIVATE advapi32)
endif()
