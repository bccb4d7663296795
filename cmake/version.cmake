# The one version number of morquill, and the version resource that Windows'
# file properties show for the shipped binaries.
set(MORQUILL_VERSION 1.2.0)

if(WIN32)
  enable_language(RC)
endif()

# morquill_version_resource(TARGET DESCRIPTION): gives TARGET's file a version
# resource; the original file name is the target's output file name.
function(morquill_version_resource target description)
  string(REPLACE "." "," version_commas "${MORQUILL_VERSION}")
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
