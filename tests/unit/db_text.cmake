qorvane_add_test(NAME tst_db_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/tst_DbText.cpp
                 LIBS qorvane_core Qt6::Test LABELS unit)
