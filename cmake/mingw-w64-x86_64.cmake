# Cross build for Windows x86-64 with Debian's mingw-w64 (posix thread model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(_zelvara_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_zelvara_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zelvara_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_zelvara_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_zelvara_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static every executable needs libgcc_s_seh, libstdc++ and libwinpthread beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and tools built for Windows run through Wine. Debian's /usr/bin/wine falls back to
# wine64 (and prints a hint about wine32 unless WINEDEBUG=-all); prefer the 64-bit loader directly.
find_program(ZELVARA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ZELVARA_WINE)
  find_program(ZELVARA_WINE NAMES wine64 wine)
endif()
if(ZELVARA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZELVARA_WINE}")
endif()

# -O2 as in the Linux presets: g++ 12's -O3 inlining raises false -Wrestrict alarms inside
# libstdc++'s string code, which -Werror turns into build failures.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
