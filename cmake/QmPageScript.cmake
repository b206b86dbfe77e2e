# qm_page_script(<target> <function> <file> [SOURCES <folder>...])
#
# The one way a script the program runs in a page reaches the binary: <file>, kept beside the code
# that runs it, is compiled into <target> as `std::string_view quillmont::<function>()`
# (qm_embed_assets --bytes; <function> is named below quillmont, e.g. tabs::links_source), byte for
# byte as the script is run. A plain file (.js, or the capture extension's manifest) goes in as it
# is. An .mjs file is the entry module of a script bundled first: tools/bundle_scripts.mjs (esbuild,
# installed by npm ci, with the phone-number library) builds it with the modules of the SOURCES
# folders into one function-scoped script, and no bundle is kept in the tree.
include(${CMAKE_CURRENT_LIST_DIR}/QmGeneratedSource.cmake)
find_program(QM_NODE_BUNDLER node REQUIRED)

function(qm_page_script target function file)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "" "SOURCES")
  get_filename_component(file ${file} ABSOLUTE)
  file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
  string(REPLACE "::" "_" stem ${function})
  set(folder ${CMAKE_BINARY_DIR}/src/generated/page_scripts)
  set(script ${file})
  if(file MATCHES "\\.mjs$")
    set(globs)
    foreach(source_folder ${ARG_SOURCES})
      list(APPEND globs ${source_folder}/*.mjs)
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
    # Bundles have a folder of their own: a folder written by one tool alone shows under any
    # generator whether that tool makes it (tests/build).
    set(script ${CMAKE_BINARY_DIR}/src/generated/bundles/${stem}.js)
    add_custom_command(
      OUTPUT ${script}
      COMMAND ${QM_NODE_BUNDLER} ${CMAKE_SOURCE_DIR}/tools/bundle_scripts.mjs ${file} ${script}
      DEPENDS ${file} ${sources} ${CMAKE_SOURCE_DIR}/tools/bundle_scripts.mjs ${CMAKE_SOURCE_DIR}/package-lock.json
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      COMMENT "Bundling ${shown}"
      VERBATIM)
    set(shown "the bundle of ${shown}")
  elseif(ARG_SOURCES)
    message(FATAL_ERROR "qm_page_script(${function}): SOURCES belong to an .mjs entry module only")
  endif()
  set(embedded ${folder}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${embedded}
    COMMAND qm_embed_assets --bytes ${function} ${script} ${embedded}
    DEPENDS qm_embed_assets ${script}
    COMMENT "Embedding ${shown}"
    VERBATIM)
  qm_generated_source(${target} ${embedded})
endfunction()
