# qm_module(<name> LAYER <root|feature|shared> [DEPENDS <module>...])
#
# Declares the folder that calls it as one module of the program: the library qm_<name>, built
# from every .cpp below the folder. Modules sit side by side directly under src/, never one inside
# another. A new file needs no list entry; a new module folder gets a CMakeLists.txt with one
# qm_module line and its name in the module list of src/CMakeLists.txt.
#
# Includes run one way: root -> feature -> shared -> platform. DEPENDS names the modules this
# one may include (without the qm_ prefix); every module may use the platform layer. A feature may
# depend on another feature, never on the root; shared pieces only on other shared pieces.
# scripts/check-includes.sh reads these lines and fails on an include they do not allow.
#
# A library's include path holds its own folder and, through what it links, those of the modules
# it depends on, never src/ as a whole: a header of a module nobody declared is not found.

# qm_expose(<target> <folder below src/>): puts <folder> on <target>'s public include path under its
# own name, and nothing beside it, through a folder of links in the build tree.
function(qm_expose target folder)
  set(exposed ${CMAKE_BINARY_DIR}/exposed/${target})
  get_filename_component(parent ${exposed}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${exposed}/${folder} SYMBOLIC)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${exposed})
  else()
    target_include_directories(${target} PUBLIC ${exposed})
  endif()
endfunction()

function(qm_module name)
  cmake_parse_arguments(PARSE_ARGV 1 QM "" "LAYER" "DEPENDS")
  if(NOT QM_LAYER MATCHES "^(root|feature|shared)$")
    message(FATAL_ERROR "qm_module(${name}): LAYER must be root, feature or shared")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(QM_LAYER STREQUAL "root")
    # The program's entry point is the executable's, not the library's.
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/main\\.cpp$")
  endif()
  set(deps qm_platform)
  foreach(dep ${QM_DEPENDS})
    list(APPEND deps qm_${dep})
  endforeach()
  if(sources)
    add_library(qm_${name} STATIC ${sources})
    target_link_libraries(qm_${name} PUBLIC ${deps})
  else()
    add_library(qm_${name} INTERFACE)
    target_link_libraries(qm_${name} INTERFACE ${deps})
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  qm_expose(qm_${name} ${folder})
endfunction()
