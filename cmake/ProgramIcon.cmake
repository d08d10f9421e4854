# The program's icon, rendered at build time from packaging/dbwizard.svg (the Linux package's
# scalable icon) by rsvg-convert (librsvg2-bin) at the sizes Windows and the desktops ask for,
# and packed by icotool (icoutils) into .ico files:
#
#   dbwizard_icon_ico(VAR)     the Windows executables' icon, 16 to 256 pixels (256 as PNG, as
#                              Explorer expects it), made in the current binary folder
#   dbwizard_window_ico(VAR)   the window's icon, 16 to 64 pixels, every size as a bitmap: the
#                              window reads its pixels itself, without Qt's picture readers
#                              (reading a picture makes Qt load every image format plugin)
set(DBWIZARD_ICON_SVG ${CMAKE_CURRENT_LIST_DIR}/../packaging/dbwizard.svg)
set(DBWIZARD_ICON_SIZES 16 24 32 48 64 256)

function(dbwizard_icon_pngs var)
    # The PNGs, made in the current binary folder, in VAR.
    find_program(DBWIZARD_RSVG_CONVERT rsvg-convert REQUIRED)
    set(pngs)
    foreach(size ${DBWIZARD_ICON_SIZES})
        set(png ${CMAKE_CURRENT_BINARY_DIR}/icon/dbwizard-${size}.png)
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icon
            COMMAND ${DBWIZARD_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${DBWIZARD_ICON_SVG}
            DEPENDS ${DBWIZARD_ICON_SVG}
            COMMENT "The program's icon at ${size} pixels")
        list(APPEND pngs ${png})
    endforeach()
    set(${var} ${pngs} PARENT_SCOPE)
endfunction()

function(dbwizard_icon_ico var)
    find_program(DBWIZARD_ICOTOOL icotool REQUIRED)
    dbwizard_icon_pngs(pngs)
    # 256 pixels is stored as PNG (as Windows expects it), the smaller sizes as bitmaps.
    set(small ${pngs})
    list(FILTER small EXCLUDE REGEX "-256\\.png$")
    set(ico ${CMAKE_CURRENT_BINARY_DIR}/icon/dbwizard.ico)
    add_custom_command(
        OUTPUT ${ico}
        COMMAND ${DBWIZARD_ICOTOOL} -c -o ${ico} ${small}
                --raw=${CMAKE_CURRENT_BINARY_DIR}/icon/dbwizard-256.png
        DEPENDS ${pngs}
        COMMENT "The program's icon as a .ico")
    set(${var} ${ico} PARENT_SCOPE)
endfunction()

function(dbwizard_window_ico var)
    find_program(DBWIZARD_ICOTOOL icotool REQUIRED)
    dbwizard_icon_pngs(pngs)
    list(FILTER pngs EXCLUDE REGEX "-256\\.png$")
    set(ico ${CMAKE_CURRENT_BINARY_DIR}/icon/dbwizard-window.ico)
    add_custom_command(
        OUTPUT ${ico}
        COMMAND ${DBWIZARD_ICOTOOL} -c -o ${ico} ${pngs}
        DEPENDS ${pngs}
        COMMENT "The window's icon as bitmaps")
    set(${var} ${ico} PARENT_SCOPE)
endfunction()
