krallix_add_test(tst_about tst_about.cpp GUI LIBS Qt6::Svg)
