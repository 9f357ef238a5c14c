# zelvara_source_date_epoch(OUT SOURCE_DIR FALLBACK_DATE): the time that packages give to the
# files they hold, so that packing the same commit twice gives the same bytes. The value of
# SOURCE_DATE_EPOCH when it is set; else the commit time of the source tree's last commit; else
# midnight UTC of FALLBACK_DATE (YYYY-MM-DD, the release date) for a tree without history.
# Usable from project code and from cmake -P scripts alike.
function(zelvara_source_date_epoch out source_dir fallback_date)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_program(_zelvara_git git)
  if(_zelvara_git)
    execute_process(COMMAND "${_zelvara_git}" -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND epoch MATCHES "^[0-9]+$")
      set(${out} "${epoch}" PARENT_SCOPE)
      return()
    endif()
  endif()
  zelvara_date_epoch(epoch "${fallback_date}")
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# zelvara_date_epoch(OUT DATE): seconds from 1970-01-01 to midnight UTC of DATE (YYYY-MM-DD).
function(zelvara_date_epoch out date)
  if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "zelvara_date_epoch: '${date}' is not YYYY-MM-DD")
  endif()
  # Days since 1970-01-01 from the civil date (the usual era-based formula).
  # Leading zeros are fine for math(EXPR): it reads decimal.
  set(y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR yoe "${y} - ${era} * 400")
  if(m GREATER 2)
    math(EXPR mp "${m} - 3")
  else()
    math(EXPR mp "${m} + 9")
  endif()
  math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
  math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
  math(EXPR days "${era} * 146097 + ${doe} - 719468")
  math(EXPR epoch "${days} * 86400")
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

# zelvara_rfc2822_date(OUT DATE): DATE (YYYY-MM-DD) as "Tue, 15 Dec 2026 00:00:00 +0000".
function(zelvara_rfc2822_date out date)
  zelvara_date_epoch(epoch "${date}")
  math(EXPR weekday "(${epoch} / 86400 + 4) % 7")  # 1970-01-01 was a Thursday
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _ "${date}")
  math(EXPR month_index "${CMAKE_MATCH_2} - 1")
  list(GET months ${month_index} month_name)
  set(${out} "${day_name}, ${CMAKE_MATCH_3} ${month_name} ${CMAKE_MATCH_1} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
