# What the binaries that go into the release bundle (morquill.dll and the
# programs) are linked with, beyond their own options: the same bytes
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

# morquill_shipped_binary(TARGET [LIBRARY...]): links TARGET as a
# release binary, one of those the target morquill-shipped builds. TARGET and
# the named static libraries are compiled with
# -fstack-protector-strong; the guard is tools/common/stack_guard.cpp's, seeded
# by a TLS callback before any code of the module runs and without loading a
# DLL (GCC's libssp seeds its own from a constructor through CryptoAPI, which
# loads bcrypt, crypt32 and a provider by name, and in a DLL under the loader
# lock). A program (an executable) also links tools/common/safe_start.cpp: its
# DLL search is System32 only from before its first constructor, and
# safe_start.h's loaders are the ways it loads DLLs afterwards.
function(morquill_shipped_binary target)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  # A library's protected code needs a guard wherever it is linked: in a test,
  # which links no guard of ours, libssp's.
  foreach(t ${target} ${ARGN})
    target_compile_options(${t} PRIVATE -fstack-protector-strong)
    target_link_options(${t} INTERFACE -fstack-protector-strong)
  endforeach()
  # The guard's and the check's definitions come first, so that libssp's ssp.o
  # (and its constructor) is never taken in; dist.headers checks it is not.
  target_link_libraries(${target} PRIVATE morquill_stack_guard)
  target_link_options(${target} PRIVATE -fstack-protector-strong)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE morquill_safe_start)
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
  # One target builds every shipped binary, for make dist.
  if(NOT TARGET morquill-shipped)
    add_custom_target(morquill-shipped)
  endif()
  add_dependencies(morquill-shipped ${target})
endfunction()
