krallix_add_test(tst_about tst_about.cpp GUI LIBS Qt6::Svg)
krallix_add_test(tst_weblinks tst_weblinks.cpp)
