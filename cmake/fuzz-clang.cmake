# The fuzz preset's compilers: the newest versioned clang present, which scripts/setup installs
# with its own libc++ (16 on Debian 12, the first with std::expected; 19 on Debian 13).
find_program(ZELVARA_FUZZ_CXX NAMES clang++-19 clang++-18 clang++-17 clang++-16 REQUIRED)
string(REGEX REPLACE "clang\\+\\+(-[0-9]+)$" "clang\\1" ZELVARA_FUZZ_CC "${ZELVARA_FUZZ_CXX}")
set(CMAKE_C_COMPILER "${ZELVARA_FUZZ_CC}")
set(CMAKE_CXX_COMPILER "${ZELVARA_FUZZ_CXX}")
