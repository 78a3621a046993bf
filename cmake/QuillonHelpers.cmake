# Each subsystem folder builds one static library from the .cpp files in it. Files named win32_*.cpp are
# Windows-only and host_*.cpp host-only, so that adding a file needs no CMake edit.
function(quillon_sources out dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME)
    if(QUILLON_WIN32 AND base MATCHES "^host_")
      continue()
    endif()
    if(QUILLON_HOST AND base MATCHES "^win32_")
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# The libraries that read region records, built a second time (NAME_16) with the 16-bit layout for the
# 16-bit configuration, and the batch loops that configuration links in place of RUZIZ32.dll. A program or
# library whose QUILLON_SIXTEEN_BIT property is on links the second builds all through its link closure
# (the choice is made for the program being linked), so no 32-bit region code ever lands beside them.
set(QUILLON_SIXTEEN_BIT_SWAPS render=render_16 engine=engine_16 gdi=gdi_16 desktop=desktop_16
    RUZIZ32=batch_inline)

# quillon_sixteen_bit_libs(OUT libs...): the libraries, each that has a 16-bit counterpart chosen by the
# QUILLON_SIXTEEN_BIT property of the target being linked.
function(quillon_sixteen_bit_libs out)
  set(mapped)
  foreach(lib ${ARGN})
    set(item ${lib})
    foreach(swap ${QUILLON_SIXTEEN_BIT_SWAPS})
      string(REPLACE "=" ";" pair ${swap})
      list(GET pair 0 from)
      list(GET pair 1 to)
      if(lib STREQUAL from AND QUILLON_WIN32)
        set(item "$<IF:$<BOOL:$<TARGET_PROPERTY:QUILLON_SIXTEEN_BIT>>,${to},${from}>")
      endif()
    endforeach()
    list(APPEND mapped ${item})
  endforeach()
  set(${out} ${mapped} PARENT_SCOPE)
endfunction()

# quillon_sixteen_bit(TARGET): makes TARGET part of the 16-bit configuration: compiled with the 16-bit
# layouts and linked against the 16-bit libraries.
function(quillon_sixteen_bit target)
  set_target_properties(${target} PROPERTIES QUILLON_SIXTEEN_BIT ON)
  target_compile_definitions(${target} PUBLIC QUILLON_SIXTEEN_BIT)
endfunction()

# quillon_library(NAME [SIXTEEN_BIT] [SOURCES extra...] [LIBS libs...] [INCLUDES dirs...])
# SIXTEEN_BIT: the Windows build also makes NAME_16 from the same sources for the 16-bit configuration.
function(quillon_library name)
  cmake_parse_arguments(Q "SIXTEEN_BIT" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  quillon_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  quillon_sixteen_bit_libs(libs ${Q_LIBS})
  set(variants ${name})
  if(Q_SIXTEEN_BIT AND QUILLON_WIN32)
    list(APPEND variants ${name}_16)
  endif()
  foreach(variant ${variants})
    add_library(${variant} STATIC ${srcs} ${Q_SOURCES} ${Q_UNPARSED_ARGUMENTS})
    target_include_directories(${variant} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${Q_INCLUDES})
    target_include_directories(${variant} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    if(libs)
      target_link_libraries(${variant} PUBLIC ${libs})
    endif()
  endforeach()
  if(Q_SIXTEEN_BIT AND QUILLON_WIN32)
    quillon_sixteen_bit(${name}_16)
  endif()
endfunction()

# quillon_test(NAME [SCREEN] [TIMEOUT s] LIBS libs...)
# One GoogleTest program per subsystem from the folder's .cpp files, registered with ctest as a single test:
# every program start under Wine costs time, so cases are not split into ctest entries. SCREEN: the program
# puts windows on the one Wine desktop of the run and reads back what they show, so such programs take turns
# (side by side, each one's windows would cover the others').
function(quillon_test name)
  cmake_parse_arguments(Q "SCREEN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  quillon_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  list(APPEND srcs ${Q_SOURCES} ${Q_UNPARSED_ARGUMENTS})
  if(NOT srcs)
    return()  # nothing to test in this build
  endif()
  if(QUILLON_WIN32)
    list(APPEND srcs $<TARGET_OBJECTS:string_resources>)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${Q_LIBS} test_fixtures gmock gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${Q_TIMEOUT})
  if(Q_SCREEN)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_screen)
  endif()
endfunction()

# quillon_stdcall_dll(TARGET DEF): a DLL whose __stdcall functions are exported undecorated, as its .def says.
# The linker's own import library would drop the @n from the callers' symbols too, so dlltool makes it again:
# decorated symbols, undecorated import names.
function(quillon_stdcall_dll target def)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_link_options(${target} PRIVATE -Wl,--kill-at)
  find_program(QUILLON_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${QUILLON_DLLTOOL} -k -d ${def} -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()

# quillon_place_dlls(TARGET DLL...): puts the DLLs beside a program, where Windows looks for them first. The
# copy runs on every build, so that a DLL rebuilt without the program relinking still reaches it.
function(quillon_place_dlls target)
  set(copies)
  foreach(dll ${ARGN})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${dll}> $<TARGET_FILE_DIR:${target}>)
  endforeach()
  add_custom_target(${target}_dlls ALL ${copies} DEPENDS ${ARGN} VERBATIM)
  add_dependencies(${target}_dlls ${ARGN})
  add_dependencies(${target}_dlls ${target})
endfunction()
