# SetRowData plus the first paint of a result grid, small result against a very large one.
if(QORVANE_BUILD_GUI)
    add_executable(qorvane-bench-grid ${CMAKE_CURRENT_LIST_DIR}/GridBench.cpp)
    set_target_properties(qorvane-bench-grid PROPERTIES AUTOMOC ON)
    target_link_libraries(qorvane-bench-grid PRIVATE qorvane_widgets)
endif()
