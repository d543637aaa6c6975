# Shared build rules: plug-in modules and test programs.

# What a module exports: a version script on Linux; on Windows a .def file, the only way to export
# a __stdcall plugMain undecorated.
if(WIN32)
  set(ZOV_EXPORTS_MAP ${CMAKE_SOURCE_DIR}/cmake/plugMain.def)
  set(ZOV_FREI0R_EXPORTS_MAP ${CMAKE_SOURCE_DIR}/cmake/frei0r.def)
  set(ZOV_CHECK_EXPORTS_TABLE --pe ${CMAKE_OBJDUMP})
else()
  set(ZOV_EXPORTS_MAP ${CMAKE_SOURCE_DIR}/cmake/plugMain.map)
  set(ZOV_FREI0R_EXPORTS_MAP ${CMAKE_SOURCE_DIR}/cmake/frei0r.map)
  set(ZOV_CHECK_EXPORTS_TABLE)
endif()
set(ZOV_CHECK_EXPORTS ${CMAKE_SOURCE_DIR}/tests/support/check-exports.sh)
# Every function the frei0r header declares, the frei0r modules' whole dynamic symbol table.
set(ZOV_FREI0R_ENTRY_POINTS f0r_init f0r_deinit f0r_get_plugin_info f0r_get_param_info f0r_construct f0r_destruct
    f0r_set_param_value f0r_get_param_value f0r_update f0r_update2)

# Windows finds the DLLs a program links beside the program: test programs and the test libraries
# they share with modules go in one folder.
if(WIN32)
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Paths compiled into test programs. Under wine a path from the root is taken on the current drive,
# which a test that changes its working folder may leave: Z: is wine's drive for the root.
set(ZOV_TEST_PATH_DRIVE)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(ZOV_TEST_PATH_DRIVE Z:)
endif()

# Every test's environment: on Windows the plug-ins' messages go to standard error, where tests read
# them, instead of into message boxes.
set(ZOV_TEST_ENVIRONMENT)
if(WIN32)
  set(ZOV_TEST_ENVIRONMENT ZOV_MESSAGES=stderr)
endif()

# zov_link_module(TARGET FOLDER EXPORTS_MAP INSTALL EXPECTED_SYMBOLS...)
# One face of a plug-in: a module under lib/FOLDER/ exporting exactly the symbols of its map.
function(zov_link_module target folder map install)
  get_target_property(name ${target} OUTPUT_NAME)
  # Test modules sit apart, so lib/ of the build tree holds what a user would install and nothing more.
  set(output ${CMAKE_BINARY_DIR}/lib/${folder})
  if(NOT install)
    set(output ${CMAKE_BINARY_DIR}/test-modules/${folder})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${output})
  if(WIN32)
    target_sources(${target} PRIVATE ${map})
    # The .def file's plugMain is the compiler's plugMain@12 on 32 bits: said, not warned about.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    endif()
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    # Fuzzing builds take the sanitizers' and the fuzzer's symbols from the harness that loads the module.
    if(NOT ZOV_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
  if(install)
    install(TARGETS ${target} LIBRARY DESTINATION lib/${folder})
  endif()
  # Sanitizer builds add runtime symbols of their own; the export check is for real builds.
  if(NOT ZOV_SANITIZE AND NOT ZOV_TSAN)
    set(table ${ZOV_CHECK_EXPORTS_TABLE})
    if(WIN32 AND NOT install)
      list(APPEND table --any-imports)
    endif()
    add_test(NAME ${name}.${folder}.exports COMMAND sh ${ZOV_CHECK_EXPORTS} ${table} $<TARGET_FILE:${target}> ${ARGN})
  endif()
endfunction()

# zov_add_module(NAME SOURCES ... [LIBS ...] [NOT_INSTALLED] [NEEDS_DEVICES])
# A plug-in's two modules from one compilation of its code, each linked with the framework:
# target NAME, lib/freeframe/NAME.so (.dll) exporting plugMain alone, and target NAME_frei0r,
# lib/frei0r-1/NAME.so (.dll) exporting the frei0r entry points alone.
function(zov_add_module name)
  cmake_parse_arguments(arg "NOT_INSTALLED;NEEDS_DEVICES" "" "SOURCES;LIBS" ${ARGN})
  if(arg_NEEDS_DEVICES AND ZOV_PIXEL_ONLY)
    return()
  endif()
  set(install ON)
  if(arg_NOT_INSTALLED)
    set(install OFF)
  endif()
  add_library(${name}_code OBJECT ${arg_SOURCES})
  target_link_libraries(${name}_code PUBLIC zov_framework ${arg_LIBS})
  # Lane kernel files (zov/LaneKernels.h) are found beside the plug-in's source.
  target_include_directories(${name}_code PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

  add_library(${name} MODULE)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE ${name}_code)
  zov_link_module(${name} freeframe ${ZOV_EXPORTS_MAP} ${install} plugMain)

  add_library(${name}_frei0r MODULE)
  set_target_properties(${name}_frei0r PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${name}_frei0r PRIVATE ${name}_code zov_frei0r_adapter)
  zov_link_module(${name}_frei0r frei0r-1 ${ZOV_FREI0R_EXPORTS_MAP} ${install} ${ZOV_FREI0R_ENTRY_POINTS})
endfunction()

# zov_add_plugin(NAME SOURCES ... [TESTS ...] [LIBS ...] [NEEDS_DEVICES] [THREADED FILTER])
# A deliverable plug-in and its tests, which load the built module as a host does; THREADED as for
# zov_add_test.
function(zov_add_plugin name)
  cmake_parse_arguments(arg "NEEDS_DEVICES" "THREADED" "SOURCES;TESTS;LIBS" ${ARGN})
  if(arg_NEEDS_DEVICES AND ZOV_PIXEL_ONLY)
    return()
  endif()
  zov_add_module(${name} SOURCES ${arg_SOURCES} LIBS ${arg_LIBS})
  if(arg_TESTS)
    set(threaded)
    if(arg_THREADED)
      set(threaded THREADED ${arg_THREADED})
    endif()
    zov_add_test(${name}_test SOURCES ${arg_TESTS} ${CMAKE_SOURCE_DIR}/tests/support/SimdCoverage.cpp
                 LIBS zov_framework ${arg_LIBS} MODULES ${name} ${threaded})
    target_compile_definitions(${name}_test PRIVATE ZOV_TESTED_PLUGIN=${name})
    # Once more with ZOV_SIMD=sse2, so the SSE2 kernels are tested where the processor would choose AVX2.
    set(environment ZOV_SIMD=sse2 ${ZOV_TEST_ENVIRONMENT})
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_SUFFIX .sse2
                         PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# The test programs with tests labelled threaded, which the ThreadSanitizer build builds and runs.
add_custom_target(threaded_tests)

# zov_add_test(NAME SOURCES ... [LIBS ...] [MODULES ...] [ENVIRONMENT VAR=value ...] [THREADED FILTER])
# A GoogleTest program. For each module M it may load, ZOV_MODULE_<M> names the built file. THREADED
# labels the tests the GoogleTest filter FILTER picks ("*" for all) threaded: they start threads.
function(zov_add_test name)
  cmake_parse_arguments(arg "" "THREADED" "SOURCES;LIBS;MODULES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE zov_test_support ${arg_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(module ${arg_MODULES})
    target_compile_definitions(${name} PRIVATE ZOV_MODULE_${module}="${ZOV_TEST_PATH_DRIVE}$<TARGET_FILE:${module}>")
    add_dependencies(${name} ${module})
  endforeach()
  set(environment)
  set(variables ${arg_ENVIRONMENT} ${ZOV_TEST_ENVIRONMENT})
  if(variables)
    set(environment ENVIRONMENT "${variables}")
  endif()
  set(discover DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(arg_THREADED)
    add_dependencies(threaded_tests ${name})
    set(threaded_environment ${arg_ENVIRONMENT})
    if(ZOV_TSAN)
      # A race fails the test at once; what FFmpeg's own threads do is theirs to answer for.
      list(APPEND threaded_environment
           "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tests/support/tsan-ffmpeg.supp")
    endif()
    if(threaded_environment)
      set(threaded_environment ENVIRONMENT "${threaded_environment}")
    endif()
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${arg_THREADED}" PROPERTIES ${threaded_environment}
                         LABELS threaded)
    if(arg_THREADED STREQUAL "*")
      return()
    endif()
    list(APPEND discover TEST_FILTER "-${arg_THREADED}")
  endif()
  if(environment)
    gtest_discover_tests(${name} ${discover} PROPERTIES ${environment})
  else()
    gtest_discover_tests(${name} ${discover})
  endif()
endfunction()
