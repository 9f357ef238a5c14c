# zelvara::brotlidec for the Windows build: Brotli's decoder compiled with the cross compiler
# from Debian's source package by scripts/build-brotli-windows, once per build tree.
set(_zelvara_brotli_dir "${CMAKE_BINARY_DIR}/brotli-windows")
get_filename_component(_zelvara_cc_dir "${CMAKE_C_COMPILER}" DIRECTORY)
find_program(ZELVARA_MINGW_AR NAMES x86_64-w64-mingw32-ar HINTS "${_zelvara_cc_dir}")
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-brotli-windows" "${_zelvara_brotli_dir}"
          "${CMAKE_C_COMPILER}" "${ZELVARA_MINGW_AR}"
  RESULT_VARIABLE _zelvara_brotli_result)
if(NOT _zelvara_brotli_result EQUAL 0)
  message(FATAL_ERROR "Could not build Brotli's decoder for Windows (see the message above)")
endif()

add_library(zelvara_brotlidec STATIC IMPORTED GLOBAL)
set_target_properties(zelvara_brotlidec PROPERTIES
  IMPORTED_LOCATION "${_zelvara_brotli_dir}/lib/libbrotlidec.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_zelvara_brotli_dir}/include")
add_library(zelvara::brotlidec ALIAS zelvara_brotlidec)
