# Assets compiled into kb_ui, so the executable and the UI tests see the same
# resource tree.
#
# Fonts: the Inter and JetBrains Mono files come from Debian's fonts-inter and
# fonts-jetbrains-mono. They are copied at configure time, with their licence
# texts, into a generated resource under ":/fonts/"; a missing file stops the
# configure with the package to install, instead of a window that silently
# falls back to another face.
#
# Artwork: the brand marks, the watermark image and the icon set are our own
# files under resources/assets/, served under ":/assets/".

set(KB_INTER_FONT_DIR "/usr/share/fonts/opentype/inter" CACHE PATH "Folder of the Inter font files (fonts-inter)")
set(KB_MONO_FONT_DIR "/usr/share/fonts/truetype/jetbrains-mono" CACHE PATH
    "Folder of the JetBrains Mono font files (fonts-jetbrains-mono)")

# The weights the theme and the components use: 400, 500, 600, and 700 for
# emphasis that a caller may ask for. The cylinder label draws at weight 800
# with two optical sizes; Qt 6.4 sets no font axes, so the static Inter
# ExtraBold (text size) and Inter Display ExtraBold (display size) stand in.
set(kb_font_files
  "${KB_INTER_FONT_DIR}/Inter-Regular.otf|fonts-inter"
  "${KB_INTER_FONT_DIR}/Inter-Medium.otf|fonts-inter"
  "${KB_INTER_FONT_DIR}/Inter-SemiBold.otf|fonts-inter"
  "${KB_INTER_FONT_DIR}/Inter-Bold.otf|fonts-inter"
  "${KB_INTER_FONT_DIR}/Inter-ExtraBold.otf|fonts-inter"
  "${KB_INTER_FONT_DIR}/InterDisplay-ExtraBold.otf|fonts-inter"
  "${KB_MONO_FONT_DIR}/JetBrainsMono-Regular.ttf|fonts-jetbrains-mono"
  "${KB_MONO_FONT_DIR}/JetBrainsMono-Medium.ttf|fonts-jetbrains-mono"
  "${KB_MONO_FONT_DIR}/JetBrainsMono-SemiBold.ttf|fonts-jetbrains-mono"
  "${KB_MONO_FONT_DIR}/JetBrainsMono-Bold.ttf|fonts-jetbrains-mono")
# Licence texts shipped beside the fonts (target name|source|package).
set(kb_font_licences
  "Inter-COPYRIGHT.txt|/usr/share/doc/fonts-inter/copyright|fonts-inter"
  "JetBrainsMono-COPYRIGHT.txt|/usr/share/doc/fonts-jetbrains-mono/copyright|fonts-jetbrains-mono"
  "Apache-2.0.txt|/usr/share/common-licenses/Apache-2.0|base-files")

set(kb_font_out "${CMAKE_BINARY_DIR}/generated/fonts")
set(kb_font_resources)
foreach(entry IN LISTS kb_font_files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 src)
  list(GET parts 1 package)
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "Font file ${src} is missing: install the Debian package ${package} "
                        "(or point KB_INTER_FONT_DIR / KB_MONO_FONT_DIR at the folder that holds it).")
  endif()
  get_filename_component(name "${src}" NAME)
  configure_file("${src}" "${kb_font_out}/${name}" COPYONLY)
  list(APPEND kb_font_resources "${kb_font_out}/${name}")
endforeach()
foreach(entry IN LISTS kb_font_licences)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 src)
  list(GET parts 2 package)
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "Font licence ${src} is missing: install the Debian package ${package}.")
  endif()
  configure_file("${src}" "${kb_font_out}/licences/${name}" COPYONLY)
  list(APPEND kb_font_resources "${kb_font_out}/licences/${name}")
endforeach()

qt_add_resources(kb_ui kb_fonts PREFIX "/fonts" BASE "${kb_font_out}" FILES ${kb_font_resources})

file(GLOB_RECURSE kb_asset_files CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/resources/assets/*.svg" "${CMAKE_SOURCE_DIR}/resources/assets/*.png")
qt_add_resources(kb_ui kb_assets PREFIX "/assets" BASE "${CMAKE_SOURCE_DIR}/resources/assets" FILES ${kb_asset_files})
