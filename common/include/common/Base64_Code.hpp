#pragma once
// Base64 over 8-bit strings (bytes in, text out and back).
#include <string>

// Empty input gives "A===", which decodes back to empty.
std::string Base64Encode(const std::string& lData);
// Text shorter than 4 or not a multiple of 4 gives an empty result; characters
// outside the alphabet count as 61.
std::string Base64Decode(const std::string& lText);
