# layer_library(name FOLDERS folder... [LINKS item...]): a static library of the given source
# folders (relative to the project root), linking LINKS publicly.
#
# A library's headers are reached through its own include folder in the build, which holds a link to
# each of its source folders and nothing else: a file sees the folders of its own library and of the
# libraries it links, which lie below it, so an include that names a folder of a library above does
# not compile. Sources keep being compiled from their own paths (the log targets are made from them).
# Sources are collected per folder, so a new module is one .h/.cpp pair and nothing else; the GTK back
# end (a module of its own) and each *_main.cpp (a program's entry) are left out.
function(layer_library name)
  cmake_parse_arguments(arg "" "" "FOLDERS;LINKS" ${ARGN})
  set(staged ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${staged})
  set(leaves)
  foreach(folder ${arg_FOLDERS})
    get_filename_component(leaf ${folder} NAME)
    list(APPEND leaves ${leaf})
  endforeach()
  # A link left by an earlier grouping goes (only the link, never what it points to).
  file(GLOB present LIST_DIRECTORIES true RELATIVE ${staged} ${staged}/*)
  foreach(leaf ${present})
    if(IS_SYMLINK ${staged}/${leaf} AND NOT leaf IN_LIST leaves)
      file(REMOVE ${staged}/${leaf})
    endif()
  endforeach()
  set(sources)
  foreach(folder ${arg_FOLDERS})
    get_filename_component(leaf ${folder} NAME)
    # Made anew when it points elsewhere (a checkout moved with its build folder).
    set(points_to "")
    if(IS_SYMLINK ${staged}/${leaf})
      file(READ_SYMLINK ${staged}/${leaf} points_to)
    endif()
    if(NOT points_to STREQUAL ${CMAKE_SOURCE_DIR}/${folder})
      file(REMOVE ${staged}/${leaf})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${staged}/${leaf} SYMBOLIC)
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/(shell/backends/gtk/|.*_main\\.cpp$)")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${staged})
  target_link_libraries(${name} PUBLIC ${arg_LINKS})
endfunction()
