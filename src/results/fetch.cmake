# Fetching result sets as text: the row buffer's layout and the compact row lists.
target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ADOBinding.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ADOBinding.h
    ${CMAKE_CURRENT_LIST_DIR}/RowData.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RowData.h)
