// Text helpers: Base64 round trip, Base64Decode and FormatText on any input.
#include <cstring>
#include <string>

#include "FuzzSupport.hpp"
#include "common/Base64_Code.hpp"
#include "common/CommonUtils.hpp"

namespace {

TVarValue MakeValue(fuzz::TInput& pIn) {
  switch (pIn.Byte() % 8) {
    case 0: return TVarValue(static_cast<int64_t>(pIn.U32()) << 32 | pIn.U32());
    case 1: return TVarValue(static_cast<uint64_t>(pIn.U32()) << 32 | pIn.U32());
    case 2: return TVarValue((pIn.Byte() & 1) != 0);
    case 3: return TVarValue(static_cast<char>(pIn.Byte()));
    case 4: {
      const uint64_t lBits = static_cast<uint64_t>(pIn.U32()) << 32 | pIn.U32();
      double lValue;
      std::memcpy(&lValue, &lBits, sizeof lValue);
      return TVarValue(lValue);
    }
    case 5: return TVarValue(reinterpret_cast<const void*>(static_cast<uintptr_t>(pIn.U32())));
    case 6: return TVarValue(static_cast<int32_t>(pIn.U32()));
    default: return TVarValue(pIn.Text(64));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lData, size_t lSize) {
  const std::string lBytes(reinterpret_cast<const char*>(lData), lSize);

  const std::string lEncoded = Base64Encode(lBytes);
  if (lEncoded.size() % 4 != 0 || lEncoded.size() < 4) fuzz::Fail("Base64Encode length");
  if (Base64Decode(lEncoded) != lBytes) fuzz::Fail("Base64Decode(Base64Encode(x)) != x");
  // Any text decodes to something (or nothing) without fault.
  const std::string lDecoded = Base64Decode(lBytes);
  if (lDecoded.size() > lBytes.size()) fuzz::Fail("Base64Decode grew the text");

  fuzz::TInput lIn(lData, lSize);
  const size_t lCount = lIn.Byte() % 12;
  TVarValues lValues;
  for (size_t i = 0; i < lCount; ++i) lValues.push_back(MakeValue(lIn));
  const std::string lPattern = lIn.Rest();
  const std::string lText = FormatText(lPattern, lValues);
  if (lPattern.find('{') == std::string::npos && lText != lPattern)
    fuzz::Fail("FormatText changed plain text");
  // Each value alone in braces gives its text.
  for (size_t i = 0; i < lValues.size(); ++i) {
    if (FormatText("{" + std::to_string(i) + "}", lValues) != VarValueToText(lValues[i]))
      fuzz::Fail("FormatText placeholder");
  }
  return 0;
}
