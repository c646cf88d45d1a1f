# Read by cpack for each generator: the installer is named as such, the zip
# for what it is, a folder to unpack anywhere.
if(CPACK_GENERATOR STREQUAL "NSIS")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
