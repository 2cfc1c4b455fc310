# Each module carries its own copy of the common runtime, and its own copy must
# answer "the current module". A shared library binds its calls into the runtime
# (and the runtime's own calls) to its own copy: without this, a library would
# reach the copy of whichever library the loader's global scope met first.
target_link_options(commonlib INTERFACE
  "$<$<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>>:LINKER:-Bsymbolic>")

# Two libraries that carry the runtime, for the module information tests.
foreach(name modinfo-probe modinfo-probe-b)
  add_library(${name} MODULE ${CMAKE_CURRENT_LIST_DIR}/testing/modinfo_probe.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_libraries(${name} PRIVATE commonlib)
  ob_add_resources(TARGET ${name} SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/testing/modinfo_probe.rc)
  add_dependencies(commonlib_tests ${name})
endforeach()
