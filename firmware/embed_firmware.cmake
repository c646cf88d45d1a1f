# Turns a raw firmware image into a C++ constant array.
# -DINPUT=<image> -DOUTPUT=<cpp> -DSTANDIN=0|1
file(SIZE "${INPUT}" _size)
math(EXPR _rem "${_size} % 4")
if(NOT _rem EQUAL 0)
    message(FATAL_ERROR "Firmware image ${INPUT}: size ${_size} is not a multiple of 4")
endif()
if(_size LESS 240)
    message(FATAL_ERROR "Firmware image ${INPUT}: ${_size} bytes, too short to hold the version word at 0xEC")
endif()
file(READ "${INPUT}" _hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <cstdint>

namespace tarvex::firmware_data {
alignas(4) extern const uint8_t kImage[${_size}] = {
    ${_bytes}
};
extern const uint32_t kImageSize = ${_size};
extern const bool kStandIn = ${STANDIN};
}  // namespace tarvex::firmware_data
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
