# The fetch of result sets and the execution thread, over the scripted fake connection.
qorvane_add_test(NAME tst_exec_fetch SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec/tst_ExecFetch.cpp
                 LIBS qorvane_fake_db Qt6::Test LABELS unit)
qorvane_add_test(NAME tst_exec_thread SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec/tst_ExecThread.cpp
                 LIBS qorvane_fake_db Qt6::Test LABELS unit)
qorvane_add_test(NAME tst_exec_cli_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec/tst_ExecCliText.cpp
                 LIBS qorvane_cli_text qorvane_fake_db Qt6::Test LABELS unit)
