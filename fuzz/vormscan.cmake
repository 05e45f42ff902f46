# The Vorm scan over arbitrary vendor replies.
vz_fuzz(fuzz_vormscan SOURCES ${CMAKE_CURRENT_LIST_DIR}/vormscan.cpp LIBS DWYVormLibobj simvormlib simspy simcore)
if(TARGET standin_vormlib)
  add_dependencies(fuzz_vormscan standin_vormlib)
endif()
# The system it installs loads the spy family by name.
add_dependencies(fuzz_vormscan simspy)
