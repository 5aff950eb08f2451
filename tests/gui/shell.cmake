# The application shell: login dialog, background connect, main window, About box, error boxes.
qorvane_add_test(NAME tst_shell_dialogs
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/tst_shell_dialogs.cpp
            ${CMAKE_CURRENT_LIST_DIR}/shell/ModalHelper.h
    LIBS qorvane_widgets qorvane_fake_db Qt6::Test
    LABELS gui)
qorvane_add_test(NAME tst_shell_main
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell/tst_shell_main.cpp
            ${CMAKE_CURRENT_LIST_DIR}/shell/ModalHelper.h
    LIBS qorvane_widgets Qt6::Test
    LABELS gui integration)

# Not a test: the tool that takes the README's screenshot (see the comment at its top).
add_executable(shell_screenshot ${CMAKE_CURRENT_LIST_DIR}/shell/ScreenshotTool.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/shell/ModalHelper.h)
target_link_libraries(shell_screenshot PRIVATE qorvane_widgets qorvane_test_support)
