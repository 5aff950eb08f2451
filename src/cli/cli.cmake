# qorvane-cli, the command-line front end over the core. Its option parsing and output are a
# library of their own so tests can reach them without starting the program.
add_library(qorvane_cli_text STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CliOptions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CliOptions.h
    ${CMAKE_CURRENT_LIST_DIR}/CliOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CliOutput.h)
target_link_libraries(qorvane_cli_text PUBLIC qorvane_core)

add_executable(qorvane-cli ${CMAKE_CURRENT_LIST_DIR}/CliMain.cpp)
target_link_libraries(qorvane-cli PRIVATE qorvane_cli_text)
