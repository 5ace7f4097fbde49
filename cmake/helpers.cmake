# mendrun_library(NAME DIR [DEPS ...]): a static library made of every source in DIR (recursively),
# so adding an operation is adding its file.
function(mendrun_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    # A library whose operations have not arrived yet still gives its headers and dependencies.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE mendrun_warnings)
endfunction()

# mendrun_test_dir(DIR LIBS ...): one unit-test executable from DIR/*_test.cpp and, when present,
# one sandbox-test executable from DIR/*_sandbox_test.cpp (those need root, namespaces or FUSE and
# carry the label "sandbox"; a build with MENDRUN_SANDBOX_TESTS off, such as the armhf one under
# qemu-user, leaves them out). A nested DIR (ha/wait) names its executables with '_' (test_ha_wait),
# for tests that need an executable of their own, such as one with a link-time interposer.
function(mendrun_test_dir dir)
  set(libs ${ARGN})
  string(REPLACE "/" "_" name ${dir})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  file(GLOB sandbox CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_sandbox_test.cpp)
  set(unit ${all})
  if(sandbox)
    list(REMOVE_ITEM unit ${sandbox})
  endif()
  if(unit)
    add_executable(test_${name} ${unit})
    target_link_libraries(test_${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main mendrun_warnings)
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit)
  endif()
  if(sandbox AND MENDRUN_SANDBOX_TESTS)
    add_executable(test_${name}_sandbox ${sandbox})
    target_link_libraries(test_${name}_sandbox PRIVATE ${libs} sandbox GTest::gtest GTest::gmock GTest::gtest_main mendrun_warnings)
    gtest_discover_tests(test_${name}_sandbox DISCOVERY_MODE PRE_TEST PROPERTIES LABELS sandbox)
  endif()
endfunction()
