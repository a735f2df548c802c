# qx_add_library(NAME <target> TYPE <SHARED|STATIC|MODULE> DIRS <dir>... LIBS <lib>...)
# Builds a library from every .cpp file found in the given folders.
function(qx_add_library)
  cmake_parse_arguments(A "" "NAME;TYPE" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # A layer with nothing built yet: headers only.
    add_library(${A_NAME} INTERFACE)
    target_include_directories(${A_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${A_NAME} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${A_NAME} ${A_TYPE} ${srcs})
  target_include_directories(${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC ${A_LIBS})
endfunction()

# qx_add_test_suite(NAME <exe> LIBS <lib>... [SUPPORT <test support library>])
# One GoogleTest executable from every .cpp file of the calling folder,
# linked with the shared test support (tests/support; qxtestsupport unless
# SUPPORT names its lower-layer build) and registered with CTest test by test.
function(qx_add_test_suite)
  cmake_parse_arguments(A "" "NAME;SUPPORT" "LIBS" ${ARGN})
  if(NOT A_SUPPORT)
    set(A_SUPPORT qxtestsupport)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${A_NAME} ${srcs})
  target_include_directories(${A_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS} ${A_SUPPORT} GTest::gtest GTest::gmock Threads::Threads)
  # Screenshots and other artefacts of the tests go here.
  target_compile_definitions(${A_NAME} PRIVATE QX_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  # SANE reads an empty configuration: the DSM's SANE sources never probe
  # the machine's scanners (nor wait for network backends) in a test. The
  # SANE suites enable the test backend in a configuration of their own.
  set(no_sane ${CMAKE_BINARY_DIR}/test-sane-none)
  file(MAKE_DIRECTORY ${no_sane})
  file(TOUCH ${no_sane}/dll.conf)
  gtest_discover_tests(${A_NAME}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "SANE_CONFIG_DIR=set:${no_sane}")
endfunction()
