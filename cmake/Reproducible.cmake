# Builds that do not depend on where or when they ran: two clean builds of one commit, in any
# two directories, give the same executables byte for byte.
#
# - Paths: debug information, __FILE__ and assertion texts name the source tree "." and the
#   build tree "build". GCC tries the most recently given map first, so the build tree, which
#   usually lies inside the source tree, is mapped after it.
# - Dates: no source may embed __DATE__, __TIME__ or __TIMESTAMP__ (-Wdate-time, an error with
#   ZELVARA_WERROR); dates in packages come from SOURCE_DATE_EPOCH (SourceDateEpoch.cmake).
# - Windows executables carry no link time stamp in their PE header.
add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build"
  -Wdate-time)
if(ZELVARA_WERROR)
  add_compile_options(-Werror=date-time)
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
