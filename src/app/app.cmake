# The application shell: the main window, the About box, find and replace, the error boxes and
# the application object in the widget library; the program itself is main.cpp alone.
if(QORVANE_BUILD_GUI)
    target_sources(qorvane_widgets PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/About.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Application.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ErrorBox.cpp
        ${CMAKE_CURRENT_LIST_DIR}/FindReplace.cpp
        ${CMAKE_CURRENT_LIST_DIR}/Main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TextControl.cpp)

    add_executable(qorvane ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
    target_link_libraries(qorvane PRIVATE qorvane_widgets)
endif()
