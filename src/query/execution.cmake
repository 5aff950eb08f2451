# Running a script on a background thread, and how a finished run is presented.
target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ExecuteThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ExecuteThread.h
    ${CMAKE_CURRENT_LIST_DIR}/RunPresentation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RunPresentation.h)
