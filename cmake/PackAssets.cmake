# The embedded start-up page: the build-time packer that turns frontend/ into a C++ asset table,
# and the Brotli decoder that core links to serve it.
#
# ZELVARA_PACK_ASSETS_EXECUTABLE names a packer built for the build machine. Cross builds that
# leave it unset build one with ExternalProject from tools/pack_assets, which is a standalone
# project for that reason.
include_guard(GLOBAL)

set(ZELVARA_PACK_ASSETS_EXECUTABLE "" CACHE FILEPATH
    "Asset packer that runs on the build machine (built from tools/pack_assets when empty)")

# Core decodes the table with libbrotlidec. A cross build defines its own zelvara::brotlidec
# before this file is included.
if(NOT TARGET zelvara::brotlidec)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZELVARA_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(zelvara_brotlidec INTERFACE)
  target_link_libraries(zelvara_brotlidec INTERFACE PkgConfig::ZELVARA_BROTLIDEC)
  add_library(zelvara::brotlidec ALIAS zelvara_brotlidec)
endif()

set(ZELVARA_FRONTEND_DIR "${PROJECT_SOURCE_DIR}/frontend")
set(ZELVARA_FRONTEND_FILES index.html bootstrap.css bootstrap.js)
set(ZELVARA_PACK_ASSETS_OPTIONS)
# The page shown when the site cannot be reached lives beside the start-up page, but only the
# GTK shell shows it: the Windows web view brings its own. Its script is admitted on its own
# page only, so the start-up page's policy names the start-up script alone.
if(NOT WIN32)
  list(APPEND ZELVARA_FRONTEND_FILES error.html error.css error.js)
  list(APPEND ZELVARA_PACK_ASSETS_OPTIONS --page-script error.html=error.js)
endif()

if(ZELVARA_PACK_ASSETS_EXECUTABLE)
  set(ZELVARA_PACK_ASSETS_COMMAND "${ZELVARA_PACK_ASSETS_EXECUTABLE}")
  set(ZELVARA_PACK_ASSETS_DEPENDS "${ZELVARA_PACK_ASSETS_EXECUTABLE}")
elseif(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_zelvara_packer_dir "${CMAKE_BINARY_DIR}/pack_assets_host")
  # No toolchain file is passed on, so the packer is built by the build machine's compiler.
  ExternalProject_Add(zelvara_pack_assets_host
    SOURCE_DIR "${PROJECT_SOURCE_DIR}/tools/pack_assets"
    BINARY_DIR "${_zelvara_packer_dir}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${_zelvara_packer_dir}/pack_assets")
  set(ZELVARA_PACK_ASSETS_COMMAND "${_zelvara_packer_dir}/pack_assets")
  set(ZELVARA_PACK_ASSETS_DEPENDS zelvara_pack_assets_host "${_zelvara_packer_dir}/pack_assets")
else()
  # The target is defined in tools/pack_assets, which is added after core; generator
  # expressions and target-level dependencies are resolved once every directory is read.
  set(ZELVARA_PACK_ASSETS_COMMAND "$<TARGET_FILE:pack_assets>")
  set(ZELVARA_PACK_ASSETS_DEPENDS pack_assets)
endif()

# Generates OUTPUT (a C++ source defining core::embedded_asset_table()) from the front-end files.
function(zelvara_pack_assets output)
  set(inputs)
  foreach(file IN LISTS ZELVARA_FRONTEND_FILES)
    list(APPEND inputs "${ZELVARA_FRONTEND_DIR}/${file}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${ZELVARA_PACK_ASSETS_COMMAND} "${output}" "${ZELVARA_FRONTEND_DIR}"
            ${ZELVARA_PACK_ASSETS_OPTIONS} ${ZELVARA_FRONTEND_FILES}
    DEPENDS ${inputs} ${ZELVARA_PACK_ASSETS_DEPENDS}
    COMMENT "Packing the start-up page"
    VERBATIM)
endfunction()

# Generates OUTPUT, a C++ source whose FUNCTION returns the text of INPUT.
function(zelvara_embed_text input output function header)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${input}" "-DOUTPUT=${output}" "-DFUNCTION=${function}"
            "-DHEADER=${header}" -P "${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake"
    COMMENT "Embedding ${input}"
    VERBATIM)
endfunction()
