# Hardening of the programs the build makes, the protections Debian builds its own
# packages with (dpkg-buildflags under hardening=+all):
# - a stack protector on every function with a local array or address-taken local;
# - _FORTIFY_SOURCE, checked variants of the C library's string and memory functions (it needs
#   the optimiser, so only optimised configurations get it);
# - stack clash protection, and control-flow protection (CET: indirect branch targets marked);
# - the whole relocation table resolved at start-up and then made read-only (-z relro, -z now);
#   executables are position-independent, as Debian's compiler makes them.
# None of these flags names a path or a time, so the builds stay reproducible.
# The Windows executable gets what mingw-w64 offers of the same: the stack protector and
# _FORTIFY_SOURCE through libssp (linked in statically, as the rest of the run-time is), and an
# image that can be loaded anywhere (ASLR with 64-bit entropy) with no executable data pages.
# mingw-w64's g++ 12 stops with an internal error on -fstack-clash-protection in SEH code, and
# PE has no counterpart of -z now; those stay Linux's.
set(_zelvara_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
if(WIN32)
  add_compile_options(-fstack-protector-strong "$<${_zelvara_optimised}:-D_FORTIFY_SOURCE=2>")
  # The driver links libssp when it sees the protector flag at link time too.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat
                   -Wl,--high-entropy-va)
  return()
endif()
include(CheckCXXCompilerFlag)

add_compile_options(-fstack-protector-strong "$<${_zelvara_optimised}:-D_FORTIFY_SOURCE=2>")
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "ZELVARA_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(-Wl,-z,relro -Wl,-z,now)
