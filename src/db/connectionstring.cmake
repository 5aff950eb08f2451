target_sources(qorvane_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ConnectionString.cpp)
