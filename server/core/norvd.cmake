# The norvd program: the connection loop on top of every server layer. Included from the top
# level after all subsystems are defined.
add_library(norv_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/conn_loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shutdown.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform.cpp)
target_link_libraries(norv_core
    PUBLIC norv_query norv_exec norv_acl norv_storage norv_sql norv_base norv_common
    PRIVATE norv_warnings)
if(TARGET norv_pattern)
  target_link_libraries(norv_core PUBLIC norv_pattern)
endif()

add_executable(norvd ${CMAKE_CURRENT_LIST_DIR}/server_main.cpp)
target_link_libraries(norvd PRIVATE norv_core norv_warnings)

include(GNUInstallDirs)
install(TARGETS norvd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT norv_server)
