# The Vorm scan and merge per object.
vz_bench(bench_vormscan SOURCES ${CMAKE_CURRENT_LIST_DIR}/vormscan.cpp LIBS DWYVormLibobj simvormlib simcore)
add_dependencies(bench_vormscan standin_vormlib)
