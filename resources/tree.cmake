# The object browser's tree pictures "B0" to "B20".
if(QORVANE_BUILD_GUI)
    target_sources(qorvane_widgets PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tree/tree.qrc)
endif()
