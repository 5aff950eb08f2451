# The execution thread and qorvane-cli against the local server, through FreeTDS.
qorvane_add_test(NAME tst_exec_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec/tst_ExecServer.cpp
                 LIBS qorvane_core Qt6::Test LABELS integration)
qorvane_add_test(NAME tst_exec_cli SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec/tst_ExecCli.cpp
                 LIBS Qt6::Test LABELS integration)
add_dependencies(tst_exec_cli qorvane-cli)
set_property(TEST tst_exec_cli APPEND PROPERTY ENVIRONMENT "QORVANE_CLI=$<TARGET_FILE:qorvane-cli>")
