# Project-wide warning set, applied per target through zelvara_warnings().
add_library(zelvara_warnings INTERFACE)
target_compile_options(zelvara_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Wformat=2)
if(ZELVARA_WERROR)
  target_compile_options(zelvara_warnings INTERFACE -Werror)
endif()
add_library(zelvara::warnings ALIAS zelvara_warnings)
