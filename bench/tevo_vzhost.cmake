# The TEVO plug-in through vzhost: topology and one rescan on the large TEVO system and a tenth of it.
vz_bench(bench_tevo_vzhost SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevo_vzhost.cpp LIBS nlohmann_json::nlohmann_json)
target_compile_definitions(bench_tevo_vzhost PRIVATE VZ_VZHOST="$<TARGET_FILE:vzhost>"
                           VZ_TEVO_PLUGIN="$<TARGET_FILE:piZdxTEVO>")
add_dependencies(bench_tevo_vzhost vzhost piZdxTEVO ZendrixRivlibTEVO simtevo)
