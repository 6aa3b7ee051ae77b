# The module loads on the oldest C library studios still run: it is linked against stand-ins
# that offer each glibc symbol only at versions up to VELMORA_GLIBC_FLOOR (see
# glibc_floor_stubs.sh), and brings its own copy of the few functions that are newer.
# Sanitized builds link the sanitizer runtimes, which need today's C library, so they go without.
set(VELMORA_GLIBC_FLOOR "2.28" CACHE STRING
    "Newest glibc symbol version the module may import; empty links against the build machine's")

# velmora_glibc_floor(<target>): links <target> against the stand-ins and records the floor in
# its VELMORA_GLIBC_FLOOR property, which the ABI test reads.
function(velmora_glibc_floor target)
  # The bundle is built for Linux-x86-64 only, and the stand-ins and replacements assume it.
  if(NOT VELMORA_GLIBC_FLOOR OR VELMORA_SANITIZE OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux"
     OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/glibc-${VELMORA_GLIBC_FLOOR})
  set(script ${PROJECT_SOURCE_DIR}/cmake/glibc_floor_stubs.sh)
  set(stubs ${dir}/libc.so ${dir}/libc.so.6 ${dir}/libm.so ${dir}/libm.so.6
            ${dir}/libpthread.so ${dir}/libdl.so ${dir}/librt.so)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.so.6
                  OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_custom_command(OUTPUT ${stubs}
    COMMAND bash ${script} ${CMAKE_C_COMPILER} ${VELMORA_GLIBC_FLOOR} ${dir}
    DEPENDS ${script} ${libc}
    COMMENT "Linking stand-ins for glibc ${VELMORA_GLIBC_FLOOR}"
    VERBATIM)
  add_custom_target(${target}_glibc_floor DEPENDS ${stubs})
  add_dependencies(${target} ${target}_glibc_floor)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/plugin/glibc_floor.cpp)
  # -L before the compiler's own folders, so -lc, -lm, -lpthread, ... find the stand-ins.
  target_link_options(${target} PRIVATE -L${dir}
    "SHELL:-Wl,--push-state,--no-as-needed -lpthread -ldl -lrt -Wl,--pop-state")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${stubs})
  set_property(TARGET ${target} PROPERTY VELMORA_GLIBC_FLOOR ${VELMORA_GLIBC_FLOOR})
endfunction()
