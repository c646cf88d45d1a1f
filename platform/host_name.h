#pragma once

#include <string>

namespace tarvex {

// This computer's name as the network knows it, in UTF-8; empty when the
// system cannot tell.
std::string HostName();

}  // namespace tarvex
