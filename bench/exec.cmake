# The execution path against a running server: fetch rate and memory, cancel latency.
# bench/run-benchmarks starts the server and prints the figures.
add_executable(qorvane-bench-exec ${CMAKE_CURRENT_LIST_DIR}/ExecBench.cpp)
target_link_libraries(qorvane-bench-exec PRIVATE qorvane_core)
set_target_properties(qorvane-bench-exec PROPERTIES AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
