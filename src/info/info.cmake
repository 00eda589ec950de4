target_sources(krallix_core PRIVATE weblinks.cpp aboutinfo.cpp)
target_sources(krallix_gui PRIVATE artwidgets.cpp infoformfreeware.cpp)
