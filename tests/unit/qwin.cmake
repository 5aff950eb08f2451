# The query window's and the result grid's logic that needs no widget.
qorvane_add_test(NAME tst_qwin_windowtext
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/qwin/tst_QueryWindowText.cpp
                 LIBS qorvane_core Qt6::Test LABELS unit)
qorvane_add_test(NAME tst_qwin_scriptfile
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/qwin/tst_ScriptFile.cpp
                 LIBS qorvane_core Qt6::Test LABELS unit)
qorvane_add_test(NAME tst_qwin_gridmodel
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/qwin/tst_GridModel.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/qwin/MakeRowList.h
                 LIBS qorvane_core qorvane_fake_db Qt6::Test LABELS unit)
