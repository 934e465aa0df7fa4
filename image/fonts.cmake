# The built-in strike fonts: morrow-fontstrikes renders DejaVu Sans and
# DejaVu Sans Mono (Debian's fonts-dejavu-core) into Smalltalk source that
# is compiled with the kernel, after the file that defines StrikeFont.
set(MORROW_FONT_DIRS /usr/share/fonts/truetype/dejavu /usr/share/fonts/truetype)
find_file(MORROW_FONT_SANS DejaVuSans.ttf PATHS ${MORROW_FONT_DIRS} NO_DEFAULT_PATH REQUIRED)
find_file(MORROW_FONT_MONO DejaVuSansMono.ttf PATHS ${MORROW_FONT_DIRS} NO_DEFAULT_PATH REQUIRED)
set(MORROW_FONT_SIZES 10,12,15)
set(MORROW_FONT_SOURCE ${CMAKE_BINARY_DIR}/StrikeFonts.st)
add_custom_command(OUTPUT ${MORROW_FONT_SOURCE}
  COMMAND morrow-fontstrikes -o ${MORROW_FONT_SOURCE}
    "DejaVu Sans=${MORROW_FONT_SANS}:${MORROW_FONT_SIZES}"
    "DejaVu Sans Mono=${MORROW_FONT_MONO}:${MORROW_FONT_SIZES}"
  DEPENDS morrow-fontstrikes ${MORROW_FONT_SANS} ${MORROW_FONT_MONO}
  COMMENT "Rendering the built-in strike fonts")
list(APPEND MORROW_KERNEL_SOURCES ${MORROW_FONT_SOURCE})
