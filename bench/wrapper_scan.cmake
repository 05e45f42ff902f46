# Scan, topology read and rescan merge of the wrapper over a large scripted system.
if(TARGET vzWrapperCore AND TARGET vzFakeLegacyCore)
  vz_bench(bench_wrapper_scan SOURCES wrapper_scan.cpp ${CMAKE_SOURCE_DIR}/wrapper/piBuildIdentity.cpp
           $<TARGET_OBJECTS:vzWrapperCore> LIBS vzWrapperCore vzFakeLegacyCore)
  target_compile_definitions(bench_wrapper_scan PRIVATE WRAPPER_MODULE=piYQS9 WRAPPER_MODULE_NUMBER=283
    WRAPPER_PLUGIN_NAME="QS9-Plugin" WRAPPER_DEFAULT_LEGACY="KestrunRaidAPIQS9" WRAPPER_NAME_BOUNDS=1)
endif()
