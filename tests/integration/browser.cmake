# Skips at run time while the test server lacks the SQL Server 2000 catalogue.
qorvane_add_test(NAME tst_browser_catalog
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser/tst_BrowserCatalog.cpp
                 LIBS qorvane_core Qt6::Test LABELS integration)
