#pragma once

#include <cstdint>

namespace tarvex {

// The longest image the programmer stores, 2088960 bytes: an image starts at
// the beginning of its storage and must end before the job area, which starts
// here (0x1FE000). The one definition of the limit; messages that state it
// are made from it.
inline constexpr uint32_t STORE_IMAGE_MAX = 0x1FE000;

}  // namespace tarvex
