# The widget framework's fonts ("FONTS" resources "icons", "headers", "progress",
# "segoeui", "segoeuib"), built into ${CMAKE_BINARY_DIR}/res/fonts by
# build-fonts.py with python3-fonttools from Debian's fonts-material-design-icons-iconfont
# and fonts-open-sans (scripts/install-deps.sh installs them).
#
# A resource module takes them with
#     ob_add_libui_fonts(TARGET <module>)
# which adds the script libui-fonts.rc (copied beside the fonts) to the module's
# resources and builds the fonts first.

set(OB_FONTS_DIR ${CMAKE_BINARY_DIR}/res/fonts)
set(OB_LIBUI_FONTS_RC ${OB_FONTS_DIR}/libui-fonts.rc)

# The Python that has fontTools: Debian's own first (a Python of the user's, such
# as one from pyenv earlier on PATH, may lack it).
find_program(OB_FONTS_PYTHON NAMES python3 HINTS /usr/bin NO_DEFAULT_PATH)
if(NOT OB_FONTS_PYTHON)
  find_program(OB_FONTS_PYTHON NAMES python3)
endif()
set(fonts_missing)
if(OB_FONTS_PYTHON)
  execute_process(COMMAND ${OB_FONTS_PYTHON} -c "import fontTools" RESULT_VARIABLE fonttools_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT fonttools_rc EQUAL 0)
    list(APPEND fonts_missing python3-fonttools)
  endif()
else()
  list(APPEND fonts_missing python3 python3-fonttools)
endif()
set(OB_MATERIAL_ICONS /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)
set(OB_OPEN_SANS_REGULAR /usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf)
set(OB_OPEN_SANS_BOLD /usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf)
if(NOT EXISTS ${OB_MATERIAL_ICONS})
  list(APPEND fonts_missing fonts-material-design-icons-iconfont)
endif()
if(NOT EXISTS ${OB_OPEN_SANS_REGULAR} OR NOT EXISTS ${OB_OPEN_SANS_BOLD})
  list(APPEND fonts_missing fonts-open-sans)
endif()
if(fonts_missing)
  message(FATAL_ERROR "The widget framework's fonts need ${fonts_missing}: run scripts/install-deps.sh")
endif()

set(OB_LIBUI_FONTS
  ${OB_FONTS_DIR}/icons.ttf ${OB_FONTS_DIR}/headers.ttf ${OB_FONTS_DIR}/progress.ttf
  ${OB_FONTS_DIR}/segoeui.ttf ${OB_FONTS_DIR}/segoeuib.ttf)
set(fonts_src ${CMAKE_CURRENT_LIST_DIR})
add_custom_command(
  OUTPUT ${OB_LIBUI_FONTS} ${OB_LIBUI_FONTS_RC}
  COMMAND ${OB_FONTS_PYTHON} ${fonts_src}/build-fonts.py
    --table ${fonts_src}/icons.tsv --material ${OB_MATERIAL_ICONS}
    --regular ${OB_OPEN_SANS_REGULAR} --bold ${OB_OPEN_SANS_BOLD}
    --script ${fonts_src}/libui-fonts.rc --out ${OB_FONTS_DIR}
  DEPENDS ${fonts_src}/build-fonts.py ${fonts_src}/icons.tsv ${fonts_src}/libui-fonts.rc
    ${OB_MATERIAL_ICONS} ${OB_OPEN_SANS_REGULAR} ${OB_OPEN_SANS_BOLD}
  COMMENT "Building the widget framework's fonts"
  VERBATIM)
add_custom_target(libui-fonts DEPENDS ${OB_LIBUI_FONTS} ${OB_LIBUI_FONTS_RC})

# ob_add_libui_fonts(TARGET module): the fonts become "FONTS" resources of the module.
function(ob_add_libui_fonts)
  cmake_parse_arguments(F "" "TARGET" "" ${ARGN})
  if(NOT F_TARGET)
    message(FATAL_ERROR "ob_add_libui_fonts: TARGET is required")
  endif()
  ob_add_resources(TARGET ${F_TARGET} SCRIPTS ${OB_LIBUI_FONTS_RC})
  add_dependencies(${F_TARGET} libui-fonts)
endfunction()

# Their test: a resource module holding only the fonts, loaded by a window test
# that installs them from memory and draws with them.
ob_add_resource_module(NAME libui-fonts-probe SCRIPTS ${OB_LIBUI_FONTS_RC})
add_dependencies(libui-fonts-probe libui-fonts)
ob_add_test(NAME libui_fonts_tests
  SOURCES ${fonts_src}/fonts_test.cpp ${PROJECT_SOURCE_DIR}/platform/ui/testing/golden.cpp
  LIBS ui PkgConfig::UI_DRAWING)
add_dependencies(libui_fonts_tests libui-fonts-probe)
target_compile_definitions(libui_fonts_tests PRIVATE
  UI_TEST_FONTS_CONF="${PROJECT_SOURCE_DIR}/platform/ui/testing/fonts.conf"
  UI_TEST_DATA="${fonts_src}/testing"
  UI_TEST_SHOTS="${CMAKE_BINARY_DIR}/ui-screenshots"
  FONTS_TABLE="${fonts_src}/icons.tsv")
