# SPDX-FileCopyrightText: 2026 The qelt_conf authors
# SPDX-License-Identifier: MIT
# Little-endian 32-bit words in binary files, for the scripts that mend
# headers the tools write.
#
# qelt_read_u32(HEX OFFSET OUT): the word at byte OFFSET of HEX, a file's
# contents as file(READ ... HEX) gives them.
function(qelt_read_u32 hex offset out)
  math(EXPR digit "${offset} * 2")
  string(SUBSTRING "${hex}" ${digit} 8 word)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" word "${word}")
  math(EXPR word "0x${word}")
  set(${out} ${word} PARENT_SCOPE)
endfunction()

# qelt_write_u32(FILE OFFSET VALUE): writes VALUE at byte OFFSET of FILE, in
# place. CMake writes no binary data itself, so printf does, from octal
# escapes, the only kind that every printf takes.
function(qelt_write_u32 file offset value)
  set(bytes "")
  foreach(shift 0 8 16 24)
    math(EXPR byte "(${value} >> ${shift}) & 255")
    math(EXPR high "${byte} / 64")
    math(EXPR middle "${byte} / 8 % 8")
    math(EXPR low "${byte} % 8")
    string(APPEND bytes "\\${high}${middle}${low}")
  endforeach()
  execute_process(
    COMMAND sh -c "printf '${bytes}' | dd of='${file}' bs=1 seek=${offset} conv=notrunc status=none"
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()
