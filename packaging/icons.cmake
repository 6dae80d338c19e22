# The application icon in the hicolor sizes, rendered at build time from the interface's icon
# artwork, and a GResource bundle of the same images that the program links, so its window
# icon is found even when the program runs from the build tree.
#
# Defines:
#   KELVORA_ICON_THEME_DIR   build-tree folder laid out as share/icons/hicolor
#   KELVORA_ICON_SIZES       the sizes rendered
#   kelvora_icon_resource    object library with the GResource bundle; the program calls
#                            kelvora_icons_register_resource() (icon_resource.h)

set(KELVORA_ICON_SOURCE ${PROJECT_SOURCE_DIR}/ui/public/kelvora-icon-source.png)
# Cache entries, so packaging/package.cmake (included from the top level) sees them too.
set(KELVORA_ICON_SIZES 16 24 32 48 64 256 CACHE INTERNAL "Application icon sizes")
set(KELVORA_ICON_THEME_DIR ${CMAKE_BINARY_DIR}/packaging/icons/hicolor CACHE INTERNAL
    "Build-tree hicolor folder of the application icon")
set(KELVORA_ICON_NAME ${KELVORA_APP_ID})

pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
find_program(KELVORA_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

add_executable(render_icon ${PROJECT_SOURCE_DIR}/packaging/render_icon/render_icon.cc)
target_link_libraries(render_icon PRIVATE PkgConfig::GDK_PIXBUF)

set(icon_files)
set(icon_resource_entries)
foreach(size IN LISTS KELVORA_ICON_SIZES)
  list(APPEND icon_files ${KELVORA_ICON_THEME_DIR}/${size}x${size}/apps/${KELVORA_ICON_NAME}.png)
  string(APPEND icon_resource_entries
         "    <file alias=\"${size}x${size}/apps/${KELVORA_ICON_NAME}.png\">${size}x${size}/apps/${KELVORA_ICON_NAME}.png</file>\n")
endforeach()

add_custom_command(
  OUTPUT ${icon_files}
  COMMAND render_icon ${KELVORA_ICON_SOURCE} ${KELVORA_ICON_THEME_DIR} ${KELVORA_ICON_NAME}
          ${KELVORA_ICON_SIZES}
  DEPENDS render_icon ${KELVORA_ICON_SOURCE}
  COMMENT "Rendering the application icon in ${KELVORA_ICON_SIZES} px"
  VERBATIM)

# GtkApplication looks for icons under <resource base path>/icons, the base path being the
# application identifier written as a path.
string(REPLACE "." "/" icon_resource_prefix "/${KELVORA_APP_ID}/icons")
set(icon_resource_xml ${CMAKE_BINARY_DIR}/packaging/icons.gresource.xml)
file(WRITE ${icon_resource_xml}.in
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${icon_resource_prefix}\">\n${icon_resource_entries}  </gresource>\n</gresources>\n")
configure_file(${icon_resource_xml}.in ${icon_resource_xml} COPYONLY)
set(icon_resource_c ${CMAKE_BINARY_DIR}/packaging/icons_resource.c)
add_custom_command(
  OUTPUT ${icon_resource_c}
  COMMAND ${KELVORA_GLIB_COMPILE_RESOURCES} --sourcedir=${KELVORA_ICON_THEME_DIR}
          --generate-source --manual-register --c-name=kelvora_icons
          --target=${icon_resource_c} ${icon_resource_xml}
  DEPENDS ${icon_resource_xml} ${icon_files}
  COMMENT "Bundling the application icons as a GResource"
  VERBATIM)
add_library(kelvora_icon_resource OBJECT ${icon_resource_c})
# glib-compile-resources writes the images as one long string literal, longer than ISO C
# promises to support; GCC takes it, and the file is not ours to change.
set_source_files_properties(${icon_resource_c} PROPERTIES COMPILE_OPTIONS -Wno-overlength-strings)
target_link_libraries(kelvora_icon_resource PRIVATE PkgConfig::GLIB)
