# Adds every folder below `dir` (depth first, sorted) that has its own CMakeLists.txt,
# so a new concern joins the build without touching its parents (the build re-checks
# the folders and reconfigures when one appears).
function(orbelan_add_subdirectories dir)
  set(root ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  if(NOT IS_DIRECTORY ${root})
    return()
  endif()
  if(EXISTS ${root}/CMakeLists.txt)
    add_subdirectory(${root} ${CMAKE_CURRENT_BINARY_DIR}/${dir})
    return()
  endif()
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${root}/${child})
      orbelan_add_subdirectories(${dir}/${child})
    endif()
  endforeach()
endfunction()

# A folder whose own CMakeLists.txt stops the walk calls this at its end, so
# concerns in folders below it still join the build.
function(orbelan_add_child_directories)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child})
      orbelan_add_subdirectories(${child})
    endif()
  endforeach()
endfunction()

# orbelan_add_gtest(NAME <target> SOURCES <files...> LIBS <targets...>
#                   [LABELS <labels...>] [TIMEOUT <seconds>] [SERIAL])
# One GoogleTest executable; every test case becomes a CTest test.
# Label "root" marks tests that need root, TUN or network namespaces (they skip
# themselves when not root); "gui" marks Qt widget tests (offscreen platform).
function(orbelan_add_gtest)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# orbelan_add_fuzzer(NAME <target> SOURCES <files...> SECONDS <n>
#                    [INSTRUMENT <libraries...>] [LIBS <targets...>] [CORPUS <dir>])
# One libFuzzer executable, run for <n> seconds as a CTest test labelled "fuzz".
# The sources of the INSTRUMENT libraries are compiled again into the fuzzer so
# that libFuzzer sees their coverage. Seeds come from CORPUS (default: corpus/
# next to the caller), new finds go to the build folder. Needs clang.
function(orbelan_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SECONDS;CORPUS" "SOURCES;INSTRUMENT;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(STATUS "${F_NAME} needs clang; skipped")
    return()
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()

  set(instrumented)
  foreach(lib IN LISTS F_INSTRUMENT)
    get_target_property(sources ${lib} SOURCES)
    get_target_property(dir ${lib} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${dir}/)
    list(APPEND instrumented ${sources})
  endforeach()

  add_executable(${F_NAME} ${F_SOURCES} ${instrumented})
  # Its own instrumentation flags cannot share a precompiled header.
  set_target_properties(${F_NAME} PROPERTIES ORBELAN_NO_PCH ON)
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)

  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  file(MAKE_DIRECTORY ${work_corpus})
  add_test(NAME ${F_NAME}
    COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${work_corpus} ${F_CORPUS})
  # The longest tests of a run: a cost makes ctest start them first, so they overlap
  # the short ones instead of running alone at the end (a fresh build has no
  # recorded costs yet).
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300 COST ${F_SECONDS})
endfunction()
