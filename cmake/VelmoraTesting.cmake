if(CMAKE_CROSSCOMPILING)
  # Test programs list their tests under Wine as they are built. The first of them in a new
  # prefix can take a minute to exit, so listings get five.
  set(VELMORA_DISCOVERY_TIMEOUT 300)
  # No GoogleTest is packaged for the target: Debian's sources are built with the cross compiler.
  set(VELMORA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VELMORA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
  set(VELMORA_DISCOVERY_TIMEOUT 60)
endif()
find_package(Threads REQUIRED)
include(GoogleTest)

# velmora_add_test(<name> SOURCES ... [LIBS ...] [NEEDS_MODULE])
# One GoogleTest executable registered with ctest. NEEDS_MODULE builds the bundle first and
# hands its folder to the test as VELMORA_BUNDLE_DIR.
function(velmora_add_test name)
  cmake_parse_arguments(T "NEEDS_MODULE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_NEEDS_MODULE)
    add_dependencies(${name} Velmora)
    target_compile_definitions(${name} PRIVATE VELMORA_BUNDLE_DIR="${VELMORA_BUNDLE_DIR}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${VELMORA_DISCOVERY_TIMEOUT} PROPERTIES TIMEOUT 900)
endfunction()
