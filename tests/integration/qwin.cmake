# The query window against the local server through FreeTDS, offscreen.
if(QORVANE_BUILD_GUI)
    qorvane_add_test(NAME tst_qwin_server
                     SOURCES ${CMAKE_CURRENT_LIST_DIR}/qwin/tst_SqlQryServer.cpp
                     LIBS qorvane_widgets Qt6::Test LABELS integration)
endif()
