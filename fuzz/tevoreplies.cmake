vz_fuzz(fuzz_tevoreplies SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tevoreplies.cpp LIBS rivtevo)
