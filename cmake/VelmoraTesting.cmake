find_package(GTest REQUIRED)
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900)
endfunction()
