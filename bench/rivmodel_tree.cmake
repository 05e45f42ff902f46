vz_bench(rivmodel_tree SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rivmodel_tree.cpp LIBS rivmodelfsa fsaxfake vztestsupport)
