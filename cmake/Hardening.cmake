# Hardening of every program the build makes, the protections Debian builds its own packages
# with (dpkg-buildflags under hardening=+all) and their mingw-w64 counterparts:
# - a stack protector on every function with a local array or address-taken local;
# - _FORTIFY_SOURCE, checked variants of the C library's string and memory functions (it needs
#   the optimiser, so only optimised configurations get it);
# - stack clash protection, and control-flow protection (CET: indirect branch targets marked);
# - Linux: the whole relocation table resolved at start-up and then made read-only (-z relro,
#   -z now); executables are position-independent, as Debian's compiler makes them;
# - Windows: a relocatable image (ASLR, with 64-bit entropy) on non-executable data pages. The
#   stack protector and the checked functions come from libssp, linked statically as the rest
#   of the compiler's run-time.
# None of these flags names a path or a time, so the builds stay reproducible.
include(CheckCXXCompilerFlag)

set(_zelvara_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
add_compile_options(-fstack-protector-strong "$<${_zelvara_optimised}:-D_FORTIFY_SOURCE=2>")
foreach(flag IN ITEMS -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "ZELVARA_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()

if(WIN32)
  # The compiler driver links libssp when it sees the stack protector on the link line.
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat
                   -Wl,--high-entropy-va)
else()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
