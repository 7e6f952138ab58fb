# manpage.cmake - writes the velmarin(1) manual page from the tool's own help:
# help2man turns the tool's --help and --version into the page, and a
# COMMANDS section holds each subcommand's --help as the tool prints it.
# cmake -DTOOL=... -DHELP2MAN=... -DOUTPUT=velmarin.1 -P manpage.cmake
foreach(var TOOL HELP2MAN OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} is not set")
  endif()
endforeach()

function(tool_help out)
  execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "manpage.cmake: '${TOOL} ${ARGN} --help' failed with ${status}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Text as roff lines: backslashes and hyphens escaped, no line read as a request.
function(roff_escaped out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The subcommands, from the "Subcommands:" list of the main help.
tool_help(main_help)
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${main_help}")
string(REGEX MATCHALL "(^|\n)  [a-z]+ " names "${listing}")
set(commands "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  tool_help(sub_help ${name})
  roff_escaped(sub_help "${sub_help}")
  string(APPEND commands ".SS ${name}\n.nf\n${sub_help}.fi\n")
endforeach()
if(commands STREQUAL "[COMMANDS]\n")
  message(FATAL_ERROR "manpage.cmake: no subcommands found in the tool's help")
endif()

set(include_file ${OUTPUT}.include)
file(WRITE ${include_file} "${commands}
[EXAMPLES]
.nf
velmarin peakid 6.40keV \\-\\-beam 20kV \\-\\-top 5
velmarin lines Fe \\-\\-beam 20kV
velmarin formula Fe2O3 \\-\\-json
velmarin markers Fe Cu \\-\\-beam 20kV \\-o markers.svg
velmarin identify spectrum.msa \\-\\-plot spectrum.svg
velmarin plot spectrum.msa \\-o spectrum.svg \\-\\-log
.fi
")
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 --name=X-ray\ reference\ data\ for\ EDS\ from\ the\ command\ line
          --include=${include_file} --output=${OUTPUT} ${TOOL}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "manpage.cmake: help2man failed with ${status}")
endif()
