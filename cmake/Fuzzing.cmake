# libFuzzer targets (ZQ7_BUILD_FUZZERS=ON, clang only). Every target of the build gets the
# coverage instrumentation that guides the fuzzer, so the library's own branches count.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZQ7_BUILD_FUZZERS needs clang (CC=clang CXX=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)

set(ZQ7_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
file(WRITE ${ZQ7_FUZZ_DIR}/fuzzers.txt "")

# The bounds of every run, the seeds' replay below and scripts/fuzz.sh's (which reads them from
# <build>/fuzz/limits.txt): the memory an input may take before it counts as a failure, in MB,
# and the largest input tried, in bytes: past the readers' 1 MiB size limit, so that input large
# enough to show memory that grows faster than the input is tried.
set(ZQ7_FUZZ_RSS_MB 512)
set(ZQ7_FUZZ_MAX_LEN 1049000)
file(WRITE ${ZQ7_FUZZ_DIR}/limits.txt "${ZQ7_FUZZ_RSS_MB} ${ZQ7_FUZZ_MAX_LEN}\n")

# zq7_add_fuzzer(<name> CORPUS <seed dir> SOURCES <sources...> [LIBS <libraries...>]):
# one libFuzzer binary in <build>/fuzz/, listed with its seed directory in fuzzers.txt for
# scripts/fuzz.sh, and a CTest test that replays the seeds once.
function(zq7_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZQ7_FUZZ_DIR})
  zq7_set_warnings(${name})
  file(APPEND ${ZQ7_FUZZ_DIR}/fuzzers.txt "${name} ${F_CORPUS}\n")
  # The seeds within the same bounds as scripts/fuzz.sh: a seed whose memory grows faster than
  # its size fails here too.
  add_test(NAME fuzz_seeds.${name}
           COMMAND ${name} -runs=0 -rss_limit_mb=${ZQ7_FUZZ_RSS_MB} -malloc_limit_mb=${ZQ7_FUZZ_RSS_MB}
                   -max_len=${ZQ7_FUZZ_MAX_LEN} ${F_CORPUS})
endfunction()
