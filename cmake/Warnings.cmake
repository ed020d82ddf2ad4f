# Build flags defined once and reused by the library, the host stand-ins, tests, tools and benches.
function(zq7_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Lock annotations are checked wherever the analysis can see them.
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta)
  endif()
endfunction()

# The same floating-point results on every architecture: an a * b + c in the source stays a
# multiply and an add. GCC fuses them into one instruction by default where the target has one
# (aarch64), clang within an expression, and a fused result can differ in its last bit.
add_compile_options(-ffp-contract=off)

if(ZQ7_SANITIZE)
  add_compile_options(-fsanitize=${ZQ7_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZQ7_SANITIZE})
endif()

# clang puts the sanitizer and fuzzer runtimes into each executable, and shared libraries resolve
# them from there: let them keep those references undefined, whatever --no-undefined they ask for
# (the plain build still checks that).
if((ZQ7_SANITIZE OR ZQ7_BUILD_FUZZERS) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  string(APPEND CMAKE_CXX_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
endif()
