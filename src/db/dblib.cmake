target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/DbLibSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbLibColumns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DbLibConnection.cpp)
