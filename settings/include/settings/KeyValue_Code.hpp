#pragma once
// The key-value rule of registry texts such as Name=K1;IP=10.0.0.5;Port=9000
// (the Kernel<n> values) and Code=FIRE;Multimedia=1 (the save-as lists).
#include <cstdint>
#include <string>

// The value of lKey (trimmed, compared without case) in lText, trimmed, with
// the double quotes removed; inside quotes ';' and '=' belong to the value.
// A repeated key contributes every value, run together; empty when absent.
std::string GetKeyValue(const std::string& lKey, const std::string& lText);

// A decimal integer with an optional sign. Raises EConvertError for
// anything else, the empty text included.
int32_t DecimalToInt(const std::string& lText);
