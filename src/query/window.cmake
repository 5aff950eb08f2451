# The query window: what needs no widget (texts, script files) in the core, the window itself
# in the widgets.
target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/QueryWindowText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScriptFile.cpp)
