# Text rendering (tlib/gfx/text): stb_truetype and stb_rect_pack from Debian's libstb-dev (their
# code is compiled into ttruetype.cpp from the packaged headers), the built-in monospace font
# embedded from ttf-bitstream-vera, and the UI fonts copied from fonts-dejavu-core into the
# game's data folder. The font files are never committed; scripts/setup installs the packages.

# "veramono": Bitstream Vera Sans Mono as a byte array. A missing package gives an empty array,
# which the game reports as an ERROR when it loads the font.
set(SKV_VERA_MONO /usr/share/fonts/truetype/ttf-bitstream-vera/VeraMono.ttf)
set(SKV_VERA_MONO_CPP ${CMAKE_CURRENT_BINARY_DIR}/veramono_data.cpp)
if(EXISTS ${SKV_VERA_MONO})
  file(READ ${SKV_VERA_MONO} SKV_VERA_HEX HEX)
  string(LENGTH "${SKV_VERA_HEX}" SKV_VERA_DIGITS)
  math(EXPR SKV_VERA_SIZE "${SKV_VERA_DIGITS} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," SKV_VERA_BYTES "${SKV_VERA_HEX}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SKV_VERA_MONO})
else()
  message(WARNING "${SKV_VERA_MONO} not found (package ttf-bitstream-vera): the game starts without veramono")
  set(SKV_VERA_BYTES "0")
  set(SKV_VERA_SIZE 0)
endif()
file(CONFIGURE OUTPUT ${SKV_VERA_MONO_CPP} CONTENT
"// Written by the build from ${SKV_VERA_MONO}; do not edit.
extern const unsigned char kVeraMonoData[] = {@SKV_VERA_BYTES@};
extern const unsigned long kVeraMonoSize = @SKV_VERA_SIZE@;
" @ONLY)
target_sources(tlib_gfx PRIVATE ${SKV_VERA_MONO_CPP})

# DejaVu Sans and Sans Bold into data/ui/font, where the UI scripts find them, and DejaVu Sans
# Mono for the developer tools' UI.
set(SKV_DEJAVU_DIR /usr/share/fonts/truetype/dejavu)
set(SKV_UI_FONT_DIR ${CMAKE_SOURCE_DIR}/data/ui/font)
set(SKV_UI_FONTS "")
foreach(font DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSansMono.ttf)
  if(EXISTS ${SKV_DEJAVU_DIR}/${font})
    add_custom_command(OUTPUT ${SKV_UI_FONT_DIR}/${font}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SKV_DEJAVU_DIR}/${font} ${SKV_UI_FONT_DIR}/${font}
                       DEPENDS ${SKV_DEJAVU_DIR}/${font}
                       COMMENT "Copying ${font} into data/ui/font"
                       VERBATIM)
    list(APPEND SKV_UI_FONTS ${SKV_UI_FONT_DIR}/${font})
  else()
    message(WARNING "${SKV_DEJAVU_DIR}/${font} not found (package fonts-dejavu-core): the menu will have no text")
  endif()
endforeach()
add_custom_target(skv_ui_fonts ALL DEPENDS ${SKV_UI_FONTS})
add_dependencies(tlib_gfx skv_ui_fonts)
