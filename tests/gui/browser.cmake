qorvane_add_test(NAME tst_browser_panel
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser/tst_BrowserPanel.cpp
                 LIBS qorvane_widgets qorvane_fake_db Qt6::Test LABELS gui)
target_include_directories(tst_browser_panel PRIVATE ${CMAKE_CURRENT_LIST_DIR}/browser)
qorvane_add_test(NAME tst_browser_panel_server
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser/tst_BrowserPanelServer.cpp
                 LIBS qorvane_widgets Qt6::Test LABELS gui integration)
target_include_directories(tst_browser_panel_server PRIVATE ${CMAKE_CURRENT_LIST_DIR}/browser)
