# The result grid: its table model and sizing rules in the core, the view in the widgets.
target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/GridGeometry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RowDataModel.cpp)
if(QORVANE_BUILD_GUI)
    target_sources(qorvane_widgets PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DataGrid.cpp)
endif()
