# The one version number of morquill, and the version resource that Windows'
# file properties show for the shipped binaries. The commit that last changed
# the next line is the version commit: a build from it is this version, a
# build from a later commit NUMBER-dev+gHASH (cmake/build_version.sh).
set(MORQUILL_VERSION 1.2.0)

# The build's version, in every string that names it (--version, the file
# properties' version strings, the zip's and the .hex's names); the file
# version's four numbers stay the number's.
set(MORQUILL_VERSION_NUMBER ${MORQUILL_VERSION})
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/build_version.sh ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE MORQUILL_VERSION ERROR_VARIABLE version_error
                RESULT_VARIABLE version_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
if(NOT version_status EQUAL 0)
  message(FATAL_ERROR "${version_error}")
endif()
# A new commit changes the version: configure again when HEAD or its branch moves.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --git-path HEAD --git-path packed-refs
                OUTPUT_VARIABLE git_files OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} symbolic-ref -q HEAD
                OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE)
if(branch)
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --git-path ${branch}
                  OUTPUT_VARIABLE branch_file OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND git_files ${branch_file})
endif()
string(REPLACE "\n" ";" git_files "${git_files}")
foreach(f ${git_files})
  if(NOT IS_ABSOLUTE "${f}")
    set(f ${CMAKE_SOURCE_DIR}/${f})
  endif()
  if(EXISTS "${f}")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
  endif()
endforeach()

if(WIN32)
  enable_language(RC)
endif()

# morquill_version_resource(TARGET DESCRIPTION): gives TARGET's file a version
# resource; the original file name is the target's output file name.
function(morquill_version_resource target description)
  string(REPLACE "." "," version_commas "${MORQUILL_VERSION_NUMBER}")
  set(MORQUILL_VERSION_COMMAS "${version_commas},0")
  set(MORQUILL_FILE_DESCRIPTION "${description}")
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(MORQUILL_ORIGINAL_FILENAME "${name}.dll")
    set(MORQUILL_FILE_TYPE VFT_DLL)
  else()
    set(MORQUILL_ORIGINAL_FILENAME "${name}.exe")
    set(MORQUILL_FILE_TYPE VFT_APP)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
