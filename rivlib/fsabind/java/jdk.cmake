# The JDK of Debian's openjdk-17-jdk-headless (scripts/setup.sh installs it):
# javac, java and jni.h for the library's Java bridge and its Java test.
# JAVA_HOME comes from the package's own files, so a newer JDK elsewhere on
# the machine is not picked. VZ_JAVA tells whether it was found.
set(VZ_JAVA OFF)
find_program(VZ_DPKG_QUERY dpkg-query)
if(VZ_DPKG_QUERY)
  execute_process(COMMAND ${VZ_DPKG_QUERY} -L openjdk-17-jdk-headless OUTPUT_VARIABLE vz_jdk_files
                  ERROR_QUIET RESULT_VARIABLE vz_jdk_status)
  if(vz_jdk_status EQUAL 0 AND vz_jdk_files MATCHES "(^|\n)([^\n]*)/bin/javac(\n|$)")
    set(JAVA_HOME ${CMAKE_MATCH_2})
    set(ENV{JAVA_HOME} ${CMAKE_MATCH_2})
    find_package(Java 17 COMPONENTS Development Runtime)
    # The headless JDK has no AWT library: the JVM component alone.
    find_package(JNI COMPONENTS JVM)
    if(Java_FOUND AND JNI_FOUND)
      set(VZ_JAVA ON)
    endif()
  endif()
endif()
if(NOT VZ_JAVA)
  message(WARNING "openjdk-17-jdk-headless not found (scripts/setup.sh installs it): "
                  "the FSA library is built without its Java bridge")
endif()
