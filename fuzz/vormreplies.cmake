# The Vorm plug-in's polls, property reads and operation checks over
# arbitrary vendor replies.
vz_fuzz(fuzz_vormreplies SOURCES ${CMAKE_CURRENT_LIST_DIR}/vormreplies.cpp LIBS DWYVormLibobj simvormlib simcore)
if(TARGET standin_vormlib)
  add_dependencies(fuzz_vormreplies standin_vormlib)
endif()
add_dependencies(fuzz_vormreplies simspy)
