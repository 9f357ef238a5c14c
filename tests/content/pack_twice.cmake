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
