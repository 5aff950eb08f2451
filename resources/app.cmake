# The program's own pictures: application icon, toolbar and menu icons, the login dialog's
# picture, the hide button's cross and the frames of the connect wait animation.
if(QORVANE_BUILD_GUI)
    target_sources(qorvane_widgets PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qorvane_app.qrc)
endif()
