vz_bench(vzhost_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vzhost_session.cpp)
target_compile_definitions(vzhost_session PRIVATE VZ_VZHOST="$<TARGET_FILE:vzhost>"
                           VZ_TESTPLUGIN="$<TARGET_FILE:testplugin>")
add_dependencies(vzhost_session vzhost testplugin)
