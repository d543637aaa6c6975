# A command-line program run as a user runs it: fails unless PROGRAM, given ARGUMENTS (words split as
# a shell splits them), ends with exit status STATUS and prints what is expected. EMULATOR runs the
# program of a cross build.
#   OUT, ERR    texts ("|" between them) that standard output, standard error must hold
#   ABSENT      texts standard output must not hold
#   ENTRIES     OPTION=TEXT pairs ("|" between them): the help's entry of OPTION holds TEXT
#   EXACT_OUT   the whole of standard output, without its last newline
#   ONE_LINE    standard error is one line of the program's own ("PROGRAM: ...") and standard
#               output is empty: nothing else, a library's log for one, speaks
cmake_minimum_required(VERSION 3.25)

separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${arguments} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
get_filename_component(name ${PROGRAM} NAME)
set(shown "${name} ${ARGUMENTS}\n--- exit status ${status}\n--- standard output:\n${out}--- standard error:\n${err}")

if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, not ${STATUS}:\n${shown}")
endif()

function(expect_all texts stream label)
  string(REPLACE "|" ";" texts "${texts}")
  foreach(text IN LISTS texts)
    string(FIND "${stream}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${label} does not hold '${text}':\n${shown}")
    endif()
  endforeach()
endfunction()

expect_all("${OUT}" "${out}" "standard output")
expect_all("${ERR}" "${err}" "standard error")

string(REPLACE "|" ";" absent "${ABSENT}")
foreach(text IN LISTS absent)
  string(FIND "${out}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "standard output holds '${text}':\n${shown}")
  endif()
endforeach()

# An entry's description may wrap onto lines indented beneath it: join them to the entry's line.
string(REGEX REPLACE "\n    +" " " joined "${out}")
string(REPLACE "|" ";" entries "${ENTRIES}")
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" equals)
  string(SUBSTRING "${entry}" 0 ${equals} option)
  math(EXPR after "${equals} + 1")
  string(SUBSTRING "${entry}" ${after} -1 text)
  string(REGEX MATCH "\n  (-[a-zA-Z],)?${option}( [^\n]*)?" line "${joined}")
  if(line STREQUAL "")
    message(FATAL_ERROR "the help has no entry for ${option}:\n${shown}")
  endif()
  string(FIND "${line}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the help's entry for ${option} does not say '${text}':${line}\n${shown}")
  endif()
endforeach()

if(DEFINED EXACT_OUT AND NOT out STREQUAL "${EXACT_OUT}\n")
  message(FATAL_ERROR "standard output is not '${EXACT_OUT}':\n${shown}")
endif()

if(ONE_LINE)
  string(REGEX MATCH "^${name}: [^\n]*\n$" line "${err}")
  if(line STREQUAL "" OR NOT out STREQUAL "")
    message(FATAL_ERROR "not one line of ${name}'s own on standard error alone:\n${shown}")
  endif()
endif()
