# Makes the Windows installers: cmake -DCONFIG=<package_config.cmake> [-DVERSION=x.y.z]
# [-DOUT_DIR=dir] [-DWORK_DIR=dir] -P package.cmake
#
# 1. The executable is copied and stripped, its time set to SOURCE_DATE_EPOCH (both
#    installers record file times), and signed when signing is configured; the notices of
#    the third-party code in it are staged beside it with Windows line ends.
# 2. makensis makes <Product>-<version>-x64-setup.exe, wixl makes <Product>-<version>-x64.msi;
#    each is signed in turn. The NSIS uninstaller is signed while makensis writes it.
# VERSION, OUT_DIR and WORK_DIR exist for tests that need an older installer beside the current one.
cmake_minimum_required(VERSION 3.25)
include("${CONFIG}")
get_filename_component(_here "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
include("${_here}/../../cmake/SourceDateEpoch.cmake")
if(NOT VERSION)
  set(VERSION "${VERSION_DEFAULT}")
endif()
if(NOT OUT_DIR)
  set(OUT_DIR "${OUT_DIR_DEFAULT}")
endif()
if(NOT WORK_DIR)
  set(WORK_DIR "${WORK_DIR_DEFAULT}")
endif()
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION must be MAJOR.MINOR.PATCH, not '${VERSION}'")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "Failed (${result}): ${command}")
  endif()
endfunction()

zelvara_source_date_epoch(epoch "${SOURCE_DIR}" "${RELEASE_DATE}")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")

# Signing settings: cache entries first, then the environment.
foreach(name CERT KEY PASSWORD_FILE TIMESTAMP_URL)
  if(NOT SIGN_${name} AND DEFINED ENV{ZELVARA_SIGN_${name}})
    set(SIGN_${name} "$ENV{ZELVARA_SIGN_${name}}")
  endif()
endforeach()
set(sign FALSE)
if(SIGN_CERT OR SIGN_KEY)
  if(NOT SIGN_CERT OR NOT SIGN_KEY)
    message(FATAL_ERROR "Signing needs both ZELVARA_SIGN_CERT and ZELVARA_SIGN_KEY")
  endif()
  if(NOT OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (scripts/setup installs it)")
  endif()
  set(sign TRUE)
  set(sign_command "${OSSLSIGNCODE}" sign -certs "${SIGN_CERT}" -key "${SIGN_KEY}"
      -h sha256 -n "${PRODUCT_NAME}")
  if(SIGN_PASSWORD_FILE)
    list(APPEND sign_command -readpass "${SIGN_PASSWORD_FILE}")
  endif()
  if(SIGN_TIMESTAMP_URL)
    list(APPEND sign_command -ts "${SIGN_TIMESTAMP_URL}")
  endif()
endif()

# sign_file(PATH): replaces PATH by its signed copy.
function(sign_file path)
  if(NOT sign)
    return()
  endif()
  file(REMOVE "${path}.signed")
  execute_process(COMMAND ${sign_command} -in "${path}" -out "${path}.signed"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "osslsigncode could not sign ${path}:\n${output}")
  endif()
  file(RENAME "${path}.signed" "${path}")
endfunction()

# makensis calls back with SIGN_ONLY for the uninstaller it is about to pack.
if(DEFINED SIGN_ONLY)
  sign_file("${SIGN_ONLY}")
  return()
endif()

set(work "${WORK_DIR}/${VERSION}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}" "${OUT_DIR}")

# 1. The executable.
set(staged "${work}/${EXE_NAME}")
run("${STRIP}" --strip-all -o "${staged}" "${EXECUTABLE}")
sign_file("${staged}")
run(touch -d "@${epoch}" "${staged}")
set(notices "${work}/THIRD-PARTY-NOTICES.txt")
file(READ "${NOTICES}" text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${notices}" "${text}")
run(touch -d "@${epoch}" "${notices}")

set(setup_name "${PRODUCT_NAME}-${VERSION}-x64-setup.exe")
set(msi_name "${PRODUCT_NAME}-${VERSION}-x64.msi")

# 2. The NSIS installer.
set(nsis_defines "-DVERSION=${VERSION}" "-DDEFINITIONS=${NSIS_DEFINITIONS}"
    "-DSTAGED_EXE=${staged}" "-DSTAGED_NOTICES=${notices}" "-DOUTFILE=${work}/${setup_name}")
if(sign)
  # makensis runs this on the uninstaller before packing it; %1 is its path.
  set(sign_uninstaller
      "\"${CMAKE_COMMAND}\" \"-DCONFIG=${CONFIG}\" \"-DSIGN_ONLY=%1\" -P \"${CMAKE_CURRENT_LIST_FILE}\"")
  list(APPEND nsis_defines "-DSIGN_UNINSTALLER=${sign_uninstaller}")
endif()
# The installer's own texts from the translation catalog; a missing translation stops here.
run("${PYTHON}" "${_here}/po_to_nsis.py" "${_here}/ru.po" LANG_RUSSIAN "${work}/messages.nsh")
list(APPEND nsis_defines "-DMESSAGES=${work}/messages.nsh")
# -WX: any warning (a text missing in a language, an unused function) fails the build.
run("${MAKENSIS}" -V2 -WX -INPUTCHARSET UTF8 ${nsis_defines} "${NSIS_SCRIPT}")
sign_file("${work}/${setup_name}")

# 3. The MSI. Its product code follows the version and its package code the content, so the
# same input gives the same codes and any change gives new ones. wixl stamps the summary
# information with the current time and a random package code: it runs at SOURCE_DATE_EPOCH
# under faketime, and msibuild then writes the package code.
string(UUID product_code NAMESPACE "${UPGRADE_CODE}" NAME "product ${VERSION}" TYPE SHA1 UPPER)
file(SHA256 "${staged}" exe_hash)
file(SHA256 "${WXS}" wxs_hash)
file(SHA256 "${notices}" notices_hash)
string(UUID package_code NAMESPACE "${UPGRADE_CODE}"
       NAME "package ${VERSION} ${exe_hash} ${wxs_hash} ${notices_hash}" TYPE SHA1 UPPER)
file(COPY_FILE "${ICON}" "${work}/product.ico")
set(wixl_command "${WIXL}")
if(FAKETIME)
  string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC)  # SOURCE_DATE_EPOCH, set above
  set(wixl_command "${CMAKE_COMMAND}" -E env TZ=UTC "${FAKETIME}" -f "@${stamp}" "${WIXL}")
endif()
# wixl finds sources by relative names only; they lie in the work folder.
execute_process(COMMAND ${wixl_command} -a x64 -o "${msi_name}"
    -D "Version=${VERSION}" -D "ProductName=${PRODUCT_NAME}" -D "Publisher=${PUBLISHER}"
    -D "Description=${DESCRIPTION}" -D "UpgradeCode=${UPGRADE_CODE}"
    -D "ProductCode=${product_code}" -D "ExeName=${EXE_NAME}" -D "IconFile=product.ico"
    -D "AboutUrl=${ABOUT_URL}" -D "HelpUrl=${HELP_URL}"
    "${WXS}"
  WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed (${result})")
endif()
# The summary's template names the platform and the language. wixl leaves File.Version
# empty; the executable's is that of its version resource, so that Windows Installer compares
# versions, not dates and hashes, when a later package replaces the file.
set(template "x64;1033")
execute_process(COMMAND "${MSIBUILD}" "${work}/${msi_name}"
                        -q "UPDATE `File` SET `Version` = '${EXE_FILE_VERSION}' WHERE `File` = 'Executable'"
                        -s "${DESCRIPTION}" "${PUBLISHER}" "${template}" "{${package_code}}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "msibuild failed (${result})")
endif()
sign_file("${work}/${msi_name}")

foreach(name IN ITEMS "${setup_name}" "${msi_name}")
  file(COPY_FILE "${work}/${name}" "${OUT_DIR}/${name}")
  if(sign)
    message(STATUS "Made ${OUT_DIR}/${name} (signed)")
  else()
    message(STATUS "Made ${OUT_DIR}/${name}")
  endif()
endforeach()
