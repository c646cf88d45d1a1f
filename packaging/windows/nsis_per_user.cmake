# CPack's NSIS installer installs for all users when an administrator runs it
# and asks for administrator rights to do so. Ours installs for the user who
# runs it, without those rights: CPack's own script with its choice of
# all users taken out. Each change must find its place, so that a newer
# CMake whose script differs fails here rather than building another installer.
set(template "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in")
file(READ "${template}" text)

function(tarvex_nsis_replace from to)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${template} no longer holds: ${from}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    set(text "${text}" PARENT_SCOPE)
endfunction()

tarvex_nsis_replace("RequestExecutionLevel admin" "RequestExecutionLevel user")
tarvex_nsis_replace("SetShellVarContext all" "SetShellVarContext current")
tarvex_nsis_replace("StrCpy $SV_ALLUSERS \"AllUsers\"" "StrCpy $SV_ALLUSERS \"JustMe\"")
tarvex_nsis_replace("StrCpy $INSTDIR \"$DOCUMENTS\\@CPACK_PACKAGE_INSTALL_DIRECTORY@\""
                    "StrCpy $INSTDIR \"@CPACK_NSIS_INSTALL_ROOT@\\@CPACK_PACKAGE_INSTALL_DIRECTORY@\"")
# An earlier installation is found in the user's registry, not the machine's.
tarvex_nsis_replace("ReadRegStr $0 HKLM \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
                    "ReadRegStr $0 HKCU \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall")

# The installer's own values (its folder, its Start menu folder) in a key of
# their own: CPack's key, Software\<vendor>\<name>, is Software\Tarvex\Tarvex,
# where the window keeps its settings. The uninstaller removes both and then
# our vendor key, if nothing else is in it; the job log is a file and stays.
string(CONCAT uninstall_keys
    "  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\Installer\"\n"
    "  DeleteRegKey SHCTX \"Software\\Tarvex\\Tarvex\"\n"
    "  DeleteRegKey /ifempty SHCTX \"Software\\Tarvex\"")
tarvex_nsis_replace("  DeleteRegKey /ifempty SHCTX \"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\""
                    "${uninstall_keys}")
tarvex_nsis_replace("\"Software\\@CPACK_PACKAGE_VENDOR@\\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@\""
                    "\"Software\\@CPACK_PACKAGE_VENDOR@\\Installer\"")

# A 64-bit installer for 64-bit programs: it runs where they run (wine64
# too, which runs no 32-bit program without wine32).
tarvex_nsis_replace("  !define INST_DIR \"@CPACK_TEMPORARY_DIRECTORY@\""
                    "  !define INST_DIR \"@CPACK_TEMPORARY_DIRECTORY@\"\n  Target amd64-unicode")

set(dir "${CMAKE_CURRENT_BINARY_DIR}/nsis-template")
file(WRITE "${dir}/NSIS.template.in" "${text}")
configure_file("${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.InstallOptions.ini.in"
               "${dir}/NSIS.InstallOptions.ini.in" COPYONLY)
set(CPACK_MODULE_PATH "${dir}" ${CMAKE_MODULE_PATH})
