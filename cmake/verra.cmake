# verra_library(<target> [DEPS <targets>...] [LIBS <link items>...] [EXCLUDE <regex>] [SERIAL_TESTS]
#               [TEST_FILTER <gtest filter>])
# Every .cpp below the calling folder (outside tests/, outside subfolders that have a
# CMakeLists.txt of their own, and outside what EXCLUDE matches) is part of the library; the
# files in the folder's own tests/ form one GoogleTest program named <target>_tests, registered
# with CTest, one entry a test (only those TEST_FILTER passes, when it is given: the caller
# registers the others its own way).
function(verra_library target)
  cmake_parse_arguments(V "SERIAL_TESTS" "EXCLUDE;TEST_FILTER" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  # A subfolder with a CMakeLists.txt of its own is another library: its files are not ours.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file ${own_lists})
    get_filename_component(sub ${list_file} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(V_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${V_EXCLUDE}")
  endif()
  # A fuzz build given LOWVERRA_FUZZ_SOURCES (a file, one source a line relative to the top
  # folder) compiles only those sources: the ones its targets link (scripts/fuzz.sh).
  if(LOWVERRA_FUZZ AND NOT LOWVERRA_FUZZ_SOURCES STREQUAL "")
    file(STRINGS ${LOWVERRA_FUZZ_SOURCES} keep)
    list(TRANSFORM keep PREPEND "${PROJECT_SOURCE_DIR}/")
    set(kept "")
    foreach(src ${srcs})
      if(src IN_LIST keep)
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(srcs ${kept})
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${V_DEPS} ${V_LIBS})
    verra_unity_groups(${target} project)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${V_DEPS} ${V_LIBS})
  endif()
  if(LOWVERRA_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} verra_testing GTest::gtest_main GTest::gmock)
      verra_test_program(${target}_tests)
      target_compile_definitions(${target}_tests PRIVATE
        VERRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VERRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
      # SERIAL_TESTS: tests that play through real servers (JACK, PulseAudio), which lose
      # messages and pace when the machine is busy with other tests, run alone.
      set(serial FALSE)
      if(V_SERIAL_TESTS)
        set(serial TRUE)
      endif()
      set(filter "")
      if(V_TEST_FILTER)
        set(filter TEST_FILTER "${V_TEST_FILTER}")
      endif()
      gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 ${filter}
        PROPERTIES ENVIRONMENT "FRETVERRA_NO_RT=1" RUN_SERIAL ${serial})
    endif()
  endif()
endfunction()

# verra_embed(<target> <symbol> <file>)
# Makes the header embed/<symbol>.h, which defines the file's bytes as
# `inline constexpr unsigned char <symbol>[]`, for the target's sources to include.
function(verra_embed target symbol file)
  # A library left without sources (a fuzz build's) has nothing to embed into.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embed)
  set(out ${dir}/${symbol}.h)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# verra_lean_debug_info(<target>)
# The target's own files keep -O2 -g, but GCC leaves out its variable tracking (where each local
# lives from instruction to instruction). The machine code is the same; the tracking took about a
# third of the time of compiling a test file. For test programs, their helpers and benchmarks:
# what ships keeps the full debug information.
function(verra_lean_debug_info target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking>)
endfunction()

# verra_unity_groups(<target> <headers>)
# When LOWVERRA_USE_UNITY is on, the target's files are compiled in unity groups: the groups of
# cmake/unity_groups.py, which puts together only files that cannot pick up each other's names
# (<headers>: "tests" counts the tests' own headers as part of the files that include them,
# "project" every header of the project); the other files compile alone. The grouping reads the
# files, so a change to one configures again.
function(verra_unity_groups target headers)
  if(NOT LOWVERRA_USE_UNITY)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "\\.cpp$")
  list(TRANSFORM srcs PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
  set(script ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --batch 8 --top ${PROJECT_SOURCE_DIR}
                          --headers ${headers} ${srcs}
                  OUTPUT_VARIABLE lines RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "unity_groups.py failed for ${target}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${srcs})
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line ${lines})
    if(line MATCHES "^header (.+)$")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_MATCH_1})
    elseif(line MATCHES "^([1-9][0-9]*) (.+)$")
      # Group 0 is the files compiled alone: in GROUP mode a file without a group is.
      set_source_files_properties(${CMAKE_MATCH_2} PROPERTIES UNITY_GROUP ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# verra_test_program(<target>)
# A test program's build: lean debug information (verra_lean_debug_info), its files in unity
# groups (verra_unity_groups) with the tests' own headers counted.
function(verra_test_program target)
  verra_lean_debug_info(${target})
  verra_unity_groups(${target} tests)
endfunction()
