# Installs into a staging prefix and checks that every file lands where it should.
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${STAGE}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
if(WINDOWS)
    # One folder: the programs, and what the window needs beside it.
    set(expected tarvex-cli.exe README.md LICENSE THIRD-PARTY-NOTICES.txt)
    if(EXPECT_GUI)
        list(APPEND expected tarvex.exe qt.conf Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
             platforms/qwindows.dll styles/qwindowsvistastyle.dll
             translations/qtbase_zh_CN.qm libstdc++-6.dll libgcc_s_seh-1.dll
             libwinpthread-1.dll licenses/Qt6-copyright.txt licenses/LGPL-3.txt)
    endif()
else()
    set(expected
        bin/tarvex-cli
        lib/udev/rules.d/70-tarvex.rules
        share/applications/tarvex.desktop
        share/mime/packages/tarvex.xml
        share/icons/hicolor/scalable/apps/tarvex.svg
        share/doc/tarvex/LICENSE
        share/doc/tarvex/THIRD-PARTY-NOTICES.txt)
    if(EXPECT_GUI)
        list(APPEND expected bin/tarvex)
    endif()
endif()
foreach(f IN LISTS expected)
    if(NOT EXISTS "${STAGE}/${f}")
        message(FATAL_ERROR "missing after install: ${f}")
    endif()
endforeach()
if(WINDOWS)
    # Only what is asked for: the test tools stay in the build tree.
    foreach(f Qt6Test.dll test_app.exe)
        if(EXISTS "${STAGE}/${f}")
            message(FATAL_ERROR "installed but not for users: ${f}")
        endif()
    endforeach()
    message(STATUS "install layout ok: ${expected}")
    return()
endif()
# The desktop opens job files with the window: the type the package declares,
# named in the desktop file, whose command takes the file.
file(READ "${STAGE}/share/mime/packages/tarvex.xml" mime)
if(NOT mime MATCHES "<mime-type type=\"application/x-tarvex-job\">" OR
   NOT mime MATCHES "<glob pattern=\"\\*\\.tarvexjob\"/>")
    message(FATAL_ERROR "tarvex.xml declares no application/x-tarvex-job for *.tarvexjob")
endif()
file(READ "${STAGE}/share/applications/tarvex.desktop" desktop)
if(NOT desktop MATCHES "\nMimeType=([^\n]*;)?application/x-tarvex-job;")
    message(FATAL_ERROR "tarvex.desktop names no application/x-tarvex-job: ${desktop}")
endif()
if(NOT desktop MATCHES "\nExec=tarvex %[fF]\n")
    message(FATAL_ERROR "tarvex.desktop does not hand the file to the window: ${desktop}")
endif()
# As the system reads it, where its tool is here: a job file is of our type.
find_program(UPDATE_MIME update-mime-database)
if(UPDATE_MIME)
    set(mimedir "${STAGE}-mime")
    file(REMOVE_RECURSE "${mimedir}")
    file(COPY "${STAGE}/share/mime/packages" DESTINATION "${mimedir}")
    # It says on stderr that the folder is not one the desktop searches.
    execute_process(COMMAND ${UPDATE_MIME} "${mimedir}" RESULT_VARIABLE result
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "update-mime-database refused tarvex.xml: ${result} ${errors}")
    endif()
    file(STRINGS "${mimedir}/globs2" globs REGEX "tarvexjob")
    if(NOT globs MATCHES ":application/x-tarvex-job:\\*\\.tarvexjob")
        message(FATAL_ERROR "the MIME database takes *.tarvexjob for something else: ${globs}")
    endif()
    file(REMOVE_RECURSE "${mimedir}")
endif()
file(READ "${STAGE}/lib/udev/rules.d/70-tarvex.rules" rule)
if(NOT rule MATCHES "ATTRS\\{idVendor\\}==\"0484\", ATTRS\\{idProduct\\}==\"1001\", TAG\\+=\"uaccess\"")
    message(FATAL_ERROR "udev rule does not grant the programmer to the seat's user")
endif()
message(STATUS "install layout ok: ${expected}")
