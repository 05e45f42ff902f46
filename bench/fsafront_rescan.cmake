# The FSA plug-in front's rescan: snapshot, change detection and task evaluation per object.
vz_bench(bench_fsafront_rescan SOURCES ${CMAKE_CURRENT_LIST_DIR}/fsafront_rescan.cpp LIBS rivfrontobj fsaxfake vztestsupport)
