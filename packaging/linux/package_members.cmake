# Run by cpack on the finished package: the modes of the archive's members (debian-binary,
# control.tar, data.tar), which cpack takes from its temporary files and so from the builder's
# umask, become 0644. An ar member's header is 60 bytes: name 16, time 12, owner 6, group 6,
# mode 8 (octal text), size 10, "`\n"; members start at even offsets after the 8-byte magic.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" total)
  set(at 8)
  while(at LESS total)
    file(READ "${package}" size OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${size}" 48 10 size)
    string(STRIP "${size}" size)
    math(EXPR mode_at "${at} + 40")
    execute_process(COMMAND printf "100644  "
                    COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
                    COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR at "${at} + 60 + ${size} + (${size} % 2)")
  endwhile()
endforeach()
