# Each family's host report over its largest simulated system and one a tenth its size, and the host's text share.
vz_bench(bench_family_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/family_report.cpp LIBS vzhostlib vztestsupport simcore)
add_dependencies(bench_family_report piZdxVEX ZendrixRivlibFSA simfsa piZdxTEVO ZendrixRivlibTEVO simtevo
                 piDWYVormLib DWYVormLib simvormlib standin_vormlib piYQS9 KestrunRaidAPIQS9 simqs9 piYQT7 simqt7)
