# The object browser panel and its pictures, in the widget library.
if(TARGET qorvane_widgets)
    target_sources(qorvane_widgets PRIVATE
        ${CMAKE_CURRENT_LIST_DIR}/BrowserNode.h
        ${CMAKE_CURRENT_LIST_DIR}/ObjectsBrowser.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ObjectsBrowser.h
        ${CMAKE_CURRENT_LIST_DIR}/TreePictures.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TreePictures.h)
endif()
