# What a Qt program needs beside it on Windows: the kit's DLLs and plugins, the
# mingw runtime those DLLs were built against, qt.conf (so that Qt looks for
# its translations in the program's folder) and Qt's own Chinese texts.
# Qt's DLLs are taken as the kit has them, unmodified.

set(TARVEX_QT_DLLS
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
set(TARVEX_QT_PLATFORM_PLUGIN $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>)
set(TARVEX_QT_STYLE_PLUGIN $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>)

set(TARVEX_MINGW_RUNTIME)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The compiler does not know ${dll}, which Qt's DLLs need")
    endif()
    get_filename_component(path "${path}" REALPATH)
    list(APPEND TARVEX_MINGW_RUNTIME "${path}")
endforeach()

# The host's copy: the same Qt version, and translations are plain data.
find_file(TARVEX_QT_ZH_CN_QM qtbase_zh_CN.qm
    PATHS /usr/share/qt6/translations NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TARVEX_QT_ZH_CN_QM)
    message(FATAL_ERROR "qtbase_zh_CN.qm not found (Debian package qt6-translations-l10n)")
endif()

# Qt's licence and the notices of what its DLLs carry (zlib, libpng, PCRE2,
# HarfBuzz, ...), as Debian's qt6-base records them, go with the DLLs.
set(TARVEX_QT_COPYRIGHT /usr/share/doc/libqt6core6/copyright)
set(TARVEX_LGPL3 /usr/share/common-licenses/LGPL-3)
set(TARVEX_GPL3 /usr/share/common-licenses/GPL-3)
foreach(file ${TARVEX_QT_COPYRIGHT} ${TARVEX_LGPL3} ${TARVEX_GPL3})
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "${file} is missing (Debian packages libqt6core6, base-files)")
    endif()
endforeach()

set(TARVEX_QT_CONF "${PROJECT_BINARY_DIR}/qt.conf")
file(WRITE "${TARVEX_QT_CONF}" "[Paths]\nPrefix = .\n")

# Puts the runtime beside `target` in the build tree, so that it and whatever
# else is built into its folder start from there (under wine too). Further
# arguments: more files for that folder only, e.g. Qt6Test.dll.
function(tarvex_copy_windows_runtime target)
    set(dir $<TARGET_FILE_DIR:${target}>)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platforms ${dir}/styles
                ${dir}/translations
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVEX_QT_DLLS} ${ARGN}
                ${TARVEX_MINGW_RUNTIME} ${TARVEX_QT_CONF} ${dir}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVEX_QT_PLATFORM_PLUGIN}
                ${dir}/platforms
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVEX_QT_STYLE_PLUGIN} ${dir}/styles
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TARVEX_QT_ZH_CN_QM} ${dir}/translations
        VERBATIM)
endfunction()

# The same files in an installation, relative to its folder.
function(tarvex_install_windows_runtime)
    install(FILES ${TARVEX_QT_DLLS} ${TARVEX_MINGW_RUNTIME} ${TARVEX_QT_CONF} DESTINATION .)
    install(FILES ${TARVEX_QT_PLATFORM_PLUGIN} DESTINATION platforms)
    install(FILES ${TARVEX_QT_STYLE_PLUGIN} DESTINATION styles)
    install(FILES ${TARVEX_QT_ZH_CN_QM} DESTINATION translations)
    install(FILES ${TARVEX_QT_COPYRIGHT} DESTINATION licenses RENAME Qt6-copyright.txt)
    install(FILES ${TARVEX_LGPL3} DESTINATION licenses RENAME LGPL-3.txt)
    install(FILES ${TARVEX_GPL3} DESTINATION licenses RENAME GPL-3.txt)
endfunction()
