# The object browser's core: tree records, logins, catalogue query texts and loaders.
target_sources(qorvane_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/CatalogItems.h
    ${CMAKE_CURRENT_LIST_DIR}/CatalogLoaders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CatalogLoaders.h
    ${CMAKE_CURRENT_LIST_DIR}/CatalogQueries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CatalogQueries.h
    ${CMAKE_CURRENT_LIST_DIR}/CatalogText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CatalogText.h
    ${CMAKE_CURRENT_LIST_DIR}/ServerList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerList.h)
