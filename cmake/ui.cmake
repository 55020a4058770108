# The web pages: `tsc -b && vite build` turns ui/ into build/ui-dist (again only when an input
# changed), and every file of it is compiled into the program through generated/ui_assets.S with
# the table `ui_assets` of shell::EmbeddedAsset rows that the AssetProvider serves.
enable_language(ASM)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(UI_MANIFEST ${UI_DIST}/.vite/manifest.json)

file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS ${UI_DIR}/src/* ${UI_DIR}/*.html)
list(FILTER UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND UI_INPUTS ${UI_DIR}/package-lock.json ${UI_DIR}/vite.config.ts ${UI_DIR}/tsconfig.json
  ${CMAKE_SOURCE_DIR}/config/brand/vemtra.json
  ${CMAKE_SOURCE_DIR}/config/brands/vemtra/mark.svg ${CMAKE_SOURCE_DIR}/config/brands/vemtra/mark-16.svg)

add_custom_command(OUTPUT ${UI_MANIFEST}
  COMMAND ${UI_DIR}/node_modules/.bin/tsc -b
  COMMAND ${CMAKE_COMMAND} -E env VEMTRA_UI_OUT=${UI_DIST} ${UI_DIR}/node_modules/.bin/vite build --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_INPUTS}
  COMMENT "Building the web pages into ui-dist"
  VERBATIM)
# ui/src/bindings.ts is an input like any other: it is checked in, and a change of the command table
# that rewrites it (the bindings target, which links the program and so cannot come first) builds
# the pages again on the next build.
add_custom_target(ui_pages DEPENDS ${UI_MANIFEST})

set(UI_ASSETS_S ${CMAKE_BINARY_DIR}/generated/ui_assets.S)
set(UI_ASSETS_TABLE ${CMAKE_BINARY_DIR}/generated/ui_asset_table.cpp)
add_custom_command(OUTPUT ${UI_ASSETS_S} ${UI_ASSETS_TABLE}
  COMMAND ${CMAKE_COMMAND} -DDIST=${UI_DIST} -DOUT_S=${UI_ASSETS_S} -DOUT_TABLE=${UI_ASSETS_TABLE}
          -P ${CMAKE_SOURCE_DIR}/cmake/ui_assets_run.cmake
  DEPENDS ${UI_MANIFEST} ${CMAKE_SOURCE_DIR}/cmake/ui_assets_run.cmake
  COMMENT "Listing the web pages' files for embedding"
  VERBATIM)
target_sources(corvane_app_lib PRIVATE ${UI_ASSETS_S} ${UI_ASSETS_TABLE})
add_dependencies(corvane_app_lib ui_pages)
