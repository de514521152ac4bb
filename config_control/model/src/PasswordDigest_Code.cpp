/*
 * Hashes a text with MD5 through OpenSSL and returns it as uppercase hex, two characters per byte,
 * so 16 bytes give 32; a failed digest throws.
 */
#include "config_model/PasswordDigest_Code.hpp"

#include <openssl/evp.h>

#include <stdexcept>

std::string PasswordDigest(const std::string& lText) {
  unsigned char lDigest[EVP_MAX_MD_SIZE];
  unsigned int lLength = 0;
  if (EVP_Digest(lText.data(), lText.size(), lDigest, &lLength, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 digest failed");
  static const char kHex[] = "0123456789ABCDEF";
  std::string lResult;
  for (unsigned int i = 0; i < lLength; ++i) {
    lResult += kHex[lDigest[i] >> 4];
    lResult += kHex[lDigest[i] & 0x0F];
  }
  return lResult;
}
