# Compiles the help of one language into a CHM file: checks the links of the
# UTF-8 sources, converts them to the language's Windows code page in a staging
# folder in the build tree, runs chmcmd there and copies the result to OUTPUT.
#
# Run with cmake -P and these -D values:
#   SRC_DIR    folder of the language's sources (UTF-8)
#   CSS        the shared style sheet
#   FILES      comma-separated source names: the .hhp first, then .hhc, .hhk, .html
#   CHARSET    windows-1252 or windows-1251: what the CHM viewers expect for the
#              project's language (its LCID); the table of contents and the index
#              are shown in that code page whatever the pages declare
#   STAGE_DIR  staging folder (emptied first; chmcmd writes its output there)
#   ICONV      the iconv program
#   CHMCMD     the chmcmd program
#   OUTPUT     the CHM file to produce

cmake_minimum_required(VERSION 3.25)

foreach(var SRC_DIR CSS FILES CHARSET STAGE_DIR ICONV CHMCMD OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "build_chm.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" FILES "${FILES}")
list(GET FILES 0 project)
if(NOT project MATCHES "\\.hhp$")
  message(FATAL_ERROR "build_chm.cmake: the first of FILES must be the .hhp project, not ${project}")
endif()
get_filename_component(css_name "${CSS}" NAME)
set(known_files ${FILES} ${css_name})

foreach(name IN LISTS FILES)
  file(READ "${SRC_DIR}/${name}" "text_${name}")
endforeach()

# Every link, table-of-contents entry and index entry must reach a file of this
# help, and an anchor after "#" must exist in its target.
set(problems "")
foreach(name IN LISTS FILES)
  set(text "${text_${name}}")
  string(REGEX MATCHALL "href=\"[^\"]*\"" refs "${text}")
  string(REGEX MATCHALL "name=\"Local\" value=\"[^\"]*\"" locals "${text}")
  foreach(ref IN LISTS refs locals)
    string(REGEX REPLACE "^.*\"([^\"]*)\"$" "\\1" target "${ref}")
    if(target MATCHES "^(https?|mailto|ftp):")
      continue()
    endif()
    set(anchor "")
    if(target MATCHES "^([^#]*)#(.*)$")
      set(target "${CMAKE_MATCH_1}")
      set(anchor "${CMAKE_MATCH_2}")
    endif()
    if(target STREQUAL "")
      set(target "${name}")
    endif()
    if(NOT target IN_LIST known_files)
      string(APPEND problems "  ${name}: link to missing file \"${target}\"\n")
    elseif(NOT anchor STREQUAL "")
      string(FIND "${text_${target}}" "id=\"${anchor}\"" at)
      if(at EQUAL -1)
        string(APPEND problems "  ${name}: link to missing anchor \"${target}#${anchor}\"\n")
      endif()
    endif()
  endforeach()
endforeach()

# Every page is compiled and reachable from the table of contents.
set(toc "")
foreach(name IN LISTS FILES)
  if(name MATCHES "\\.hhc$")
    set(toc "${name}")
  endif()
endforeach()
foreach(name IN LISTS FILES)
  if(name MATCHES "\\.html$")
    string(FIND "${text_${project}}" "\n${name}\n" in_project)
    if(in_project EQUAL -1)
      string(APPEND problems "  ${project}: ${name} is missing from [FILES]\n")
    endif()
    if(NOT toc STREQUAL "")
      string(FIND "${text_${toc}}" "value=\"${name}\"" in_toc)
      if(in_toc EQUAL -1)
        string(APPEND problems "  ${toc}: no entry for ${name}\n")
      endif()
    endif()
  endif()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "Help sources in ${SRC_DIR}:\n${problems}")
endif()

# Stage the sources in the code page of the language.
file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}")
foreach(name IN LISTS FILES)
  set(text "${text_${name}}")
  if(NOT name MATCHES "\\.hhp$")
    string(FIND "${text}" "charset=utf-8" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${SRC_DIR}/${name}: no \"charset=utf-8\" declaration")
    endif()
    string(REPLACE "charset=utf-8" "charset=${CHARSET}" text "${text}")
  endif()
  file(WRITE "${STAGE_DIR}/${name}.utf8" "${text}")
  execute_process(
    COMMAND "${ICONV}" -f UTF-8 -t "${CHARSET}" "${STAGE_DIR}/${name}.utf8"
    OUTPUT_FILE "${STAGE_DIR}/${name}"
    ERROR_VARIABLE iconv_error
    RESULT_VARIABLE iconv_result)
  if(NOT iconv_result EQUAL 0)
    message(FATAL_ERROR "${SRC_DIR}/${name}: not convertible to ${CHARSET} "
      "(use an HTML entity for characters outside it): ${iconv_error}")
  endif()
  file(REMOVE "${STAGE_DIR}/${name}.utf8")
endforeach()
file(COPY_FILE "${CSS}" "${STAGE_DIR}/${css_name}")

execute_process(
  COMMAND "${CHMCMD}" "${project}"
  WORKING_DIRECTORY "${STAGE_DIR}"
  OUTPUT_VARIABLE chmcmd_output
  ERROR_VARIABLE chmcmd_output
  RESULT_VARIABLE chmcmd_result)
# chmcmd reports missing files and anchors but still exits with 0.
if(NOT chmcmd_result EQUAL 0 OR chmcmd_output MATCHES "(Error|Warning)")
  message(FATAL_ERROR "chmcmd ${project} failed (${chmcmd_result}):\n${chmcmd_output}")
endif()

string(REGEX MATCH "\nCompiled file=([^\r\n]*)" compiled "${text_${project}}")
set(compiled "${STAGE_DIR}/${CMAKE_MATCH_1}")
if(NOT EXISTS "${compiled}")
  message(FATAL_ERROR "chmcmd ${project} wrote no ${compiled}:\n${chmcmd_output}")
endif()
file(READ "${compiled}" signature LIMIT 4 HEX)
if(NOT signature STREQUAL "49545346")
  message(FATAL_ERROR "${compiled} is not a CHM file (signature ${signature})")
endif()
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(COPY_FILE "${compiled}" "${OUTPUT}")
