# The login dialog and the background connect with its wait window.
if(QORVANE_BUILD_GUI)
    target_sources(qorvane_widgets PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/ConnWait.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Login.cpp)
endif()
