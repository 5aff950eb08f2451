qorvane_add_test(NAME tst_db_fake SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/tst_FakeDb.cpp
                 LIBS qorvane_fake_db Qt6::Test LABELS unit)
