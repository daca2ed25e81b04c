# Shared build settings for every target of the project.

add_library(varnholt_options INTERFACE)
target_compile_options(varnholt_options INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough)
if(VARNHOLT_WERROR)
  target_compile_options(varnholt_options INTERFACE -Werror)
endif()
if(VARNHOLT_SANITIZE)
  # g++ leaves float-cast-overflow out of "undefined": a double too large for the
  # integer it is cast to is named on its own.
  target_compile_options(varnholt_options INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(varnholt_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

if(VARNHOLT_TSAN)
  if(VARNHOLT_SANITIZE)
    message(FATAL_ERROR "VARNHOLT_TSAN and VARNHOLT_SANITIZE cannot be combined")
  endif()
  target_compile_options(varnholt_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(varnholt_options INTERFACE -fsanitize=thread)
endif()

# varnholt_module(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE <dir>])
# One static library per module; the module's folder is its include root, so
# headers are included as "dbf/dbf_table.h" from the project root.
function(varnholt_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    # A module whose files are not written yet still links.
    set(M_SOURCES "${PROJECT_BINARY_DIR}/empty_${name}.cpp")
    file(WRITE ${M_SOURCES} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC varnholt_options ${M_DEPS})
endfunction()

# varnholt_test(<name> SOURCES ... [DEPS ...])
# A GoogleTest executable registered with CTest. Tests find the shared fixtures
# through VARNHOLT_SHARED_DIR (compile definition and environment) and the build
# tree through VARNHOLT_BUILD_DIR.
function(varnholt_test name)
  if(NOT VARNHOLT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE varnholt_options GTest::gtest GTest::gtest_main ${T_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    VARNHOLT_SHARED_DIR="${VARNHOLT_SHARED_DIR}"
    VARNHOLT_BUILD_DIR="${PROJECT_BINARY_DIR}"
    VARNHOLT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VARNHOLT_SHARED_DIR=${VARNHOLT_SHARED_DIR}")
endfunction()

# varnholt_glob_module(<name> [DEPS ...] [TEST_DEPS ...])
# The module is every .cpp of the calling folder but the *_test.cpp files,
# which form its test executable <name>_tests.
function(varnholt_glob_module name)
  cmake_parse_arguments(G "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  varnholt_module(${name} SOURCES ${sources} DEPS ${G_DEPS})
  if(tests)
    varnholt_test(${name}_tests SOURCES ${tests} DEPS ${name} ${G_TEST_DEPS})
  endif()
endfunction()
