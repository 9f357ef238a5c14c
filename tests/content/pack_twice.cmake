# Runs the asset packer twice on the front end, from two working directories and with the
# files named in two orders, and requires byte-identical output holding all three keys.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/one" "${WORK_DIR}/two")
execute_process(COMMAND "${PACKER}" "${WORK_DIR}/one/assets.cpp" "${INPUT_DIR}"
                        index.html bootstrap.css bootstrap.js
                WORKING_DIRECTORY "${WORK_DIR}/one" RESULT_VARIABLE first)
execute_process(COMMAND "${PACKER}" "${WORK_DIR}/two/assets.cpp" "${INPUT_DIR}"
                        bootstrap.js index.html bootstrap.css
                WORKING_DIRECTORY "${WORK_DIR}/two" RESULT_VARIABLE second)
if(NOT first EQUAL 0 OR NOT second EQUAL 0)
  message(FATAL_ERROR "packer failed: ${first} / ${second}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
                        "${WORK_DIR}/one/assets.cpp" "${WORK_DIR}/two/assets.cpp"
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "two runs of the packer gave different output")
endif()
file(READ "${WORK_DIR}/one/assets.cpp" text)
foreach(key "/bootstrap.css" "/bootstrap.js" "/index.html")
  string(FIND "${text}" "{\"${key}\", asset_" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "packed table lacks ${key}")
  endif()
endforeach()
execute_process(COMMAND "${PACKER}" "${WORK_DIR}/bad.cpp" "${INPUT_DIR}" missing.html
                RESULT_VARIABLE missing ERROR_QUIET)
if(missing EQUAL 0)
  message(FATAL_ERROR "packer accepted a missing input file")
endif()

# A script tied to a page by --page-script is admitted on that page alone: one global hash (the
# start-up script), one hash in the error page's own list, and none for the start-up page.
execute_process(COMMAND "${PACKER}" "${WORK_DIR}/pages.cpp" "${INPUT_DIR}"
                        --page-script error.html=error.js
                        index.html bootstrap.css bootstrap.js error.html error.css error.js
                RESULT_VARIABLE paged)
if(NOT paged EQUAL 0)
  message(FATAL_ERROR "packer failed with --page-script: ${paged}")
endif()
file(READ "${WORK_DIR}/pages.cpp" text)
string(REGEX MATCHALL "HashSource::Kind::script" script_hashes "${text}")
list(LENGTH script_hashes script_hash_count)
string(REGEX MATCH "constexpr HashSource global_hashes\\[\\] = {\n    {HashSource::Kind::script, \"'sha256-[^']+'\"},\n};"
       one_global "${text}")
if(NOT script_hash_count EQUAL 2 OR one_global STREQUAL ""
   OR NOT text MATCHES "{\"/error.html\", page_[0-9]+_hashes}"
   OR NOT text MATCHES "{\"/index.html\", {}}")
  message(FATAL_ERROR "the error page's script hash is not the error page's alone:\n${text}")
endif()
foreach(bad "error.html=missing.js" "error.html" "bootstrap.css=error.js")
  execute_process(COMMAND "${PACKER}" "${WORK_DIR}/bad.cpp" "${INPUT_DIR}" --page-script "${bad}"
                          index.html bootstrap.css bootstrap.js error.html error.css error.js
                  RESULT_VARIABLE refused ERROR_QUIET)
  if(refused EQUAL 0)
    message(FATAL_ERROR "packer accepted --page-script ${bad}")
  endif()
endforeach()
