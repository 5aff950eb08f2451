qorvane_add_test(NAME tst_db_dblib SOURCES ${CMAKE_CURRENT_LIST_DIR}/db/tst_DbLib.cpp
                 LIBS qorvane_core Qt6::Test LABELS integration)
