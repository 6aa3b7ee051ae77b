# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads: std::thread needs them).
# Programs built here run under Wine, which ctest and test discovery go through.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_velmora_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_velmora_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velmora_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_velmora_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_velmora_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their runtime inside, as the module does, so they run with no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${CMAKE_BINARY_DIR}/wine)
