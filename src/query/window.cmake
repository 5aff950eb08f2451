# The query window: what needs no widget (texts, script files) in the core, the window itself
# in the widgets.
target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/QueryWindowText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScriptFile.cpp)
if(QORVANE_BUILD_GUI)
    target_sources(qorvane_widgets PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/DragHandle.cpp
        ${CMAKE_CURRENT_LIST_DIR}/QryFrmPrompts.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ResultStack.cpp
        ${CMAKE_CURRENT_LIST_DIR}/SqlQry.cpp)
endif()
