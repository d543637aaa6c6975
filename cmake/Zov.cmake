# Shared build rules: plug-in modules and test programs.

set(ZOV_EXPORTS_MAP ${CMAKE_SOURCE_DIR}/cmake/plugMain.map)
set(ZOV_CHECK_EXPORTS ${CMAKE_SOURCE_DIR}/tests/support/check-exports.sh)

# zov_add_module(NAME SOURCES ... [LIBS ...] [NOT_INSTALLED] [NEEDS_DEVICES])
# A FreeFrame module: NAME.so exporting plugMain alone, linked with the framework.
function(zov_add_module name)
  cmake_parse_arguments(arg "NOT_INSTALLED;NEEDS_DEVICES" "" "SOURCES;LIBS" ${ARGN})
  if(arg_NEEDS_DEVICES AND ZOV_PIXEL_ONLY)
    return()
  endif()
  add_library(${name} MODULE ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/freeframe)
  target_link_libraries(${name} PRIVATE zov_framework ${arg_LIBS})
  # Lane kernel files (zov/LaneKernels.h) are found beside the plug-in's source.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_options(${name} PRIVATE -Wl,--version-script=${ZOV_EXPORTS_MAP} -Wl,--no-undefined)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ZOV_EXPORTS_MAP})
  if(NOT arg_NOT_INSTALLED)
    install(TARGETS ${name} LIBRARY DESTINATION lib/freeframe)
  endif()
  # Sanitizer builds add runtime symbols of their own; the export check is for real builds.
  if(NOT ZOV_SANITIZE)
    add_test(NAME ${name}.exports_only_plugMain COMMAND sh ${ZOV_CHECK_EXPORTS} $<TARGET_FILE:${name}>)
  endif()
endfunction()

# zov_add_plugin(NAME SOURCES ... [TESTS ...] [LIBS ...] [NEEDS_DEVICES])
# A deliverable plug-in and its tests, which load the built module as a host does.
function(zov_add_plugin name)
  cmake_parse_arguments(arg "NEEDS_DEVICES" "" "SOURCES;TESTS;LIBS" ${ARGN})
  if(arg_NEEDS_DEVICES AND ZOV_PIXEL_ONLY)
    return()
  endif()
  zov_add_module(${name} SOURCES ${arg_SOURCES} LIBS ${arg_LIBS})
  if(arg_TESTS)
    zov_add_test(${name}_test SOURCES ${arg_TESTS} ${CMAKE_SOURCE_DIR}/tests/support/SimdCoverage.cpp
                 LIBS zov_framework MODULES ${name})
    target_compile_definitions(${name}_test PRIVATE ZOV_TESTED_PLUGIN=${name})
    # Once more with ZOV_SIMD=sse2, so the SSE2 kernels are tested where the processor would choose AVX2.
    gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_SUFFIX .sse2
                         PROPERTIES ENVIRONMENT ZOV_SIMD=sse2)
  endif()
endfunction()

# zov_add_test(NAME SOURCES ... [LIBS ...] [MODULES ...] [ENVIRONMENT VAR=value ...])
# A GoogleTest program. For each module M it may load, ZOV_MODULE_<M> names the built file.
function(zov_add_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;MODULES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE zov_test_support ${arg_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(module ${arg_MODULES})
    target_compile_definitions(${name} PRIVATE ZOV_MODULE_${module}="$<TARGET_FILE:${module}>")
    add_dependencies(${name} ${module})
  endforeach()
  if(arg_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
