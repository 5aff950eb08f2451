# The result grid and the query window as widgets, offscreen, over the scripted fake.
qorvane_add_test(NAME tst_qwin_datagrid
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/qwin/tst_DataGrid.cpp
                 LIBS qorvane_widgets qorvane_fake_db Qt6::Test LABELS gui)
qorvane_add_test(NAME tst_qwin_sqlqry
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/qwin/tst_SqlQry.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/qwin/ScriptedPrompts.h
                 LIBS qorvane_widgets qorvane_fake_db Qt6::Test LABELS gui)
target_include_directories(tst_qwin_sqlqry PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qwin)
