#pragma once
// Base64 over 8-bit strings (bytes in, text out and back).
#include <cstddef>
#include <string>

// Empty input gives "A===", which decodes back to empty.
std::string Base64Encode(const std::string& lData);
// Length of Base64Encode's text for lLength bytes.
size_t Base64EncodedLength(size_t lLength);
// Appends Base64Encode's text of lLength bytes at lData to pText, without an
// intermediate string: large data goes straight into the text that carries it.
void Base64EncodeAppend(std::string& pText, const void* lData, size_t lLength);
// Text shorter than 4 or not a multiple of 4 gives an empty result; characters
// outside the alphabet count as 61.
std::string Base64Decode(const std::string& lText);
