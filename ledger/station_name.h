#pragma once

// The name a station records its ranges under: the one the user gives
// (tarvex-cli --station, the window's 工作站名称), else this computer's.

#include <cstddef>
#include <string>

namespace tarvex {

inline constexpr size_t STATION_NAME_MAX = 64;  // characters, not bytes

enum class StationNameFault {
    None,
    Empty,
    TooLong,     // more than STATION_NAME_MAX characters
    Control,     // a control character or a line break in it
    OnlySpaces,  // nothing but spaces, of any kind
    NotUtf8,     // bytes that are no UTF-8
};

// Whether `name`, in UTF-8, may name a station: 1 to STATION_NAME_MAX
// characters, none of them a control character, not only spaces.
StationNameFault CheckStationName(const std::string& name);

// The station's name as recorded: `given`, else this computer's.
std::string StationOrHostName(const std::string& given);

}  // namespace tarvex
