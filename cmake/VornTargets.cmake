# Helpers that turn a source folder into one library and a test folder into
# test programs. A folder's own *.cc files are its sources, so adding a file
# needs no edit here; a folder with no sources yet becomes an INTERFACE
# library so that the layers above can already name it.

function(vorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VORN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vorn_library(NAME DIR [DEPS...] [EXCLUDE file...])
function(vorn_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
  foreach(skip IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${dir}/${skip})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_UNPARSED_ARGUMENTS})
    vorn_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# vorn_tests(NAME DIR [DEPS...])
# DIR/*_test.cc make one test program, labelled NAME; DIR/*_slow_test.cc
# make a second one, labelled slow_NAME. Labels are matched as regular
# expressions, so `ctest -LE slow` leaves the slow tests out during
# development (CI runs them) and `ctest -L engine_tests` picks one subsystem
# with its slow tests.
function(vorn_tests name dir)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cc)
  file(GLOB slow CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_slow_test.cc)
  set(fast ${all})
  if(slow)
    list(REMOVE_ITEM fast ${slow})
  endif()
  if(fast)
    add_executable(${name} ${fast})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
    vorn_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name} TIMEOUT 300)
  endif()
  if(slow)
    add_executable(${name}_slow ${slow})
    target_link_libraries(${name}_slow PRIVATE ${ARGN} GTest::gtest_main GTest::gmock)
    vorn_warnings(${name}_slow)
    gtest_discover_tests(${name}_slow DISCOVERY_TIMEOUT 60 PROPERTIES LABELS slow_${name} TIMEOUT 600)
  endif()
endfunction()
