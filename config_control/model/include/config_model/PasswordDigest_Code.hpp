#pragma once
#include <string>

// MD5 digest of lText's bytes as 32 upper-case hexadecimal digits: the form
// in which the Kernel expects the module's password.
std::string PasswordDigest(const std::string& lText);
