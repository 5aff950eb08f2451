qorvane_add_test(NAME tst_db_pub SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/tst_Pub.cpp
                 LIBS qorvane_fake_db Qt6::Test LABELS unit)
