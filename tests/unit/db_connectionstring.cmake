qorvane_add_test(NAME tst_db_connectionstring
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/tst_ConnectionString.cpp
                 LIBS qorvane_core Qt6::Test LABELS unit)
