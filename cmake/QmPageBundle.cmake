# qm_page_bundle(<module> <bundle> <symbol> <what> SOURCES <folder>...)
# Bundles the ES modules of a script injected into web pages (tools/bundle_scripts.mjs <bundle>:
# esbuild, installed by npm ci, with the phone-number library) and compiles the bundle into the
# module's library as the byte string <symbol>. No bundle is kept in the tree.
find_program(QM_NODE_BUNDLER node REQUIRED)

function(qm_page_bundle module bundle symbol what)
  cmake_parse_arguments(PARSE_ARGV 4 ARG "" "" "SOURCES")
  set(globs)
  foreach(folder ${ARG_SOURCES})
    list(APPEND globs ${folder}/*.mjs)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  set(script ${CMAKE_BINARY_DIR}/src/generated/${bundle}_bundle.js)
  set(embedded ${CMAKE_BINARY_DIR}/src/generated/${bundle}_bundle.cpp)
  add_custom_command(
    OUTPUT ${script}
    COMMAND ${QM_NODE_BUNDLER} ${CMAKE_SOURCE_DIR}/tools/bundle_scripts.mjs ${bundle} ${script}
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/tools/bundle_scripts.mjs ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Bundling the ${what}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${embedded}
    COMMAND qm_embed_assets --bytes ${symbol} ${script} ${embedded}
    DEPENDS qm_embed_assets ${script}
    COMMENT "Embedding the ${what}"
    VERBATIM)
  target_sources(qm_${module} PRIVATE ${embedded})
endfunction()
