# qm_generated_source(<target> <file>...)
#
# The one way a file that a custom command writes at build time becomes a source of <target>: call
# it in the folder that holds both the command and the target. Besides adding the files to
# <target>, it hangs them on `qm_generated_sources`, the target that makes every generated file
# of the tree and compiles nothing but the tools that make them, so that how a generator makes
# them can be checked without building the whole tree (tests/build).
#
# A makefile generator gives a custom command's rule only to targets of the command's own folder,
# so the files are made by a target beside <target> (<target>_generated), which <target> waits
# for: two targets that may both run one rule at once would race on its file.
include_guard(GLOBAL)

add_custom_target(qm_generated_sources)

function(qm_generated_source target)
  set(maker ${target}_generated)
  if(NOT TARGET ${maker})
    add_custom_target(${maker})
    add_dependencies(qm_generated_sources ${maker})
    add_dependencies(${target} ${maker})
  endif()
  target_sources(${maker} PRIVATE ${ARGN})
  target_sources(${target} PRIVATE ${ARGN})
endfunction()
