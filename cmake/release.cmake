# What the binaries that go into the release bundle (morquill.dll and
# morquill-send.exe) are linked with, beyond their own options: the same bytes
# from any checkout path and at any time, the Windows loader's hardening flags,
# and a link map from which the bundle's third-party notices are worked out.

# Source and build paths reach the code through __FILE__ (assertions, CLI11's
# messages); mapped to fixed names, two checkouts compile the same bytes.
if(WIN32)
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=src/
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
endif()

# The folder of the link maps, one per shipped binary (NAME.map).
set(MORQUILL_MAP_DIR ${CMAKE_BINARY_DIR}/maps)

# morquill_shipped_binary(TARGET [STACK_PROTECTED LIBRARY...]): links TARGET as a
# release binary. STACK_PROTECTED compiles TARGET and the named static
# libraries with -fstack-protector-strong. GCC's static libssp seeds its guard
# from a constructor that calls CryptAcquireContext, which loads a provider DLL:
# fine in an executable, whose constructors run before main, but not in a
# DLL's start-up under the loader lock, so the driver goes without.
function(morquill_shipped_binary target)
  cmake_parse_arguments(arg "STACK_PROTECTED" "" "" ${ARGN})
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(arg_STACK_PROTECTED)
    # A library's protected code needs libssp wherever it is linked, in tests too.
    foreach(t ${target} ${arg_UNPARSED_ARGUMENTS})
      target_compile_options(${t} PRIVATE -fstack-protector-strong)
      target_link_options(${t} INTERFACE -fstack-protector-strong)
    endforeach()
    target_link_options(${target} PRIVATE -fstack-protector-strong)
  endif()
  target_link_options(${target} PRIVATE
    -static -s                          # no run-time DLL of the compiler; no symbols or DWARF
    -Wl,--no-insert-timestamp           # no build time in the header: two builds are identical
    -Wl,--dynamicbase -Wl,--nxcompat    # ASLR and DEP
    -Wl,--no-seh                        # the code registers no SEH handlers (DWARF unwinding)
    # Vista, whose APIs both import: Windows XP refuses the file cleanly instead of
    # failing on a missing entry point.
    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
    -Wl,--major-os-version,6 -Wl,--minor-os-version,0
    -Wl,-Map=${MORQUILL_MAP_DIR}/${name}.map)
  file(MAKE_DIRECTORY ${MORQUILL_MAP_DIR})
endfunction()
