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

# embed_asset_table(target table base_dir file1 [file2 ...]): compiles the files (named relative to
# base_dir, which is relative to the source tree) into the target, with a table of the pages' assets
#   extern const corvane::shell::EmbeddedAsset table[];
# holding {"/<file>", bytes, size} per file and ending with a row whose path is null.
function(embed_asset_table target table base_dir)
  set(asset_pairs)
  set(decls "")
  set(rows "")
  set(i 0)
  foreach(f ${ARGN})
    set(sym ${table}_${i})
    list(APPEND asset_pairs ${sym} ${base_dir}/${f})
    string(APPEND decls "extern const unsigned char ${sym}[];\nextern const std::size_t ${sym}_size;\n")
    string(APPEND rows "    {\"/${f}\", ${sym}, ${sym}_size},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  embed_files(${target} ${table}_files ${asset_pairs})
  set(out ${CMAKE_BINARY_DIR}/generated/asset_table_${table}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
    "#include \"shell/assets.h\"\n${decls}extern const corvane::shell::EmbeddedAsset ${table}[] = {\n${rows}    {nullptr, nullptr, 0},\n};\n")
  target_sources(${target} PRIVATE ${out})
endfunction()
