# Build helpers shared by every folder.

# Flags of firmware code: the same on the host and the chip.
set(MARLOCK_FIRMWARE_CXX_FLAGS -fno-exceptions -fno-rtti)
set(MARLOCK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

if(MARLOCK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set_property(GLOBAL PROPERTY MARLOCK_PORTABLE_LIBS "")

# marlock_firmware_library(NAME [PORTABLE] SOURCES ... [PUBLIC_INCLUDE dirs] [DEPS libs])
# PORTABLE libraries do not depend on the simulator and are part of the cross build.
function(marlock_firmware_library name)
  cmake_parse_arguments(A "PORTABLE" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  target_compile_options(${name} PRIVATE ${MARLOCK_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:${MARLOCK_FIRMWARE_CXX_FLAGS}>)
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  if(A_PORTABLE)
    set_property(GLOBAL APPEND PROPERTY MARLOCK_PORTABLE_LIBS ${name})
  endif()
endfunction()

# marlock_host_library(NAME SOURCES ... [PUBLIC_INCLUDE dirs] [DEPS libs]): simulator and tool code.
function(marlock_host_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_INCLUDE;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  target_compile_options(${name} PRIVATE ${MARLOCK_WARNINGS})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
endfunction()

# marlock_test(NAME SOURCES ... [DEPS libs] [LABELS labels]): one GoogleTest program, one ctest entry.
function(marlock_test name)
  if(MARLOCK_CROSS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MARLOCK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# marlock_benchmark(NAME SOURCES ... [DEPS libs]): a Google Benchmark program under build/bench.
function(marlock_benchmark name)
  if(MARLOCK_CROSS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${MARLOCK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# marlock_fuzzer(NAME SOURCES ... [DEPS libs]): a libFuzzer target, built only with MARLOCK_FUZZ (clang).
function(marlock_fuzzer name)
  if(NOT MARLOCK_FUZZ OR MARLOCK_CROSS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# In the cross build, print text/data/bss of every portable library once it is built.
function(marlock_report_sizes)
  if(NOT MARLOCK_CROSS)
    return()
  endif()
  get_property(libs GLOBAL PROPERTY MARLOCK_PORTABLE_LIBS)
  set(files "")
  foreach(lib ${libs})
    list(APPEND files $<TARGET_FILE:${lib}>)
  endforeach()
  add_custom_target(sizes ALL
    COMMAND ${CMAKE_COMMAND} -E echo "Library sizes (text data bss, bytes) for ${CMAKE_SYSTEM_PROCESSOR}:"
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/lib-sizes.sh ${CMAKE_SIZE} ${files}
    DEPENDS ${libs} VERBATIM)
endfunction()
