# Peak memory of vzhost over all five plug-ins of the host's interface on the
# default simulated system, against the length of its script.
vz_bench(bench_vzhost_plugins_rss SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vzhost_plugins_rss.cpp)
target_compile_definitions(bench_vzhost_plugins_rss PRIVATE VZ_VZHOST="$<TARGET_FILE:vzhost>"
                           VZ_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
add_dependencies(bench_vzhost_plugins_rss vzhost piYQS9 KestrunRaidAPIQS9 piYQT7 piDWYVormLib DWYVormLib
                 standin_vormlib piZdxVEX ZendrixRivlibFSA piZdxTEVO ZendrixRivlibTEVO simqs9 simqt7 simvormlib
                 simspy simfsa simtevo simmpt)
