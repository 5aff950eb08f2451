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
