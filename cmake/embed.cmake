# embed_files(target name sym1 file1 [sym2 file2 ...]): compiles each file into the target as
#   extern const unsigned char sym[]; extern const std::size_t sym_size;
# with a trailing NUL after the bytes (not counted in the size).
function(embed_files target name)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_${name}.cpp)
  set(args ${ARGN})
  set(pairs)
  set(files)
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} sym)
    list(GET args ${j} file)
    list(APPEND pairs ${sym} ${CMAKE_SOURCE_DIR}/${file})
    list(APPEND files ${CMAKE_SOURCE_DIR}/${file})
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} "-DPAIRS=${pairs_arg}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${name}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
