qorvane_add_test(NAME tst_browser_text
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser/tst_BrowserText.cpp
                 LIBS qorvane_core Qt6::Test LABELS unit)
qorvane_add_test(NAME tst_browser_loaders
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser/tst_BrowserLoaders.cpp
                 LIBS qorvane_fake_db Qt6::Test LABELS unit)
