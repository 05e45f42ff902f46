# One adapter poll of the Vorm plug-in: a full Brevix adapter, and a SATA
# adapter with new spy events.
vz_bench(bench_vormpoll SOURCES ${CMAKE_CURRENT_LIST_DIR}/vormpoll.cpp LIBS DWYVormLibobj simvormlib simspy simcore)
add_dependencies(bench_vormpoll standin_vormlib)
