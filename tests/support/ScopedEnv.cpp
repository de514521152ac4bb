/*
 * Saves the variable's value once, at construction, so later Set calls do not change what the
 * destructor restores.
 */
#include "support/ScopedEnv.hpp"

#include <stdlib.h>

TScopedEnv::TScopedEnv(std::string lName, const std::optional<std::string>& lValue)
    : fName(std::move(lName)) {
  // An unset variable leaves fEarlier empty, so the destructor removes it.
  if (const char* lEarlier = getenv(fName.c_str())) fEarlier = lEarlier;
  Set(lValue);
}

TScopedEnv::~TScopedEnv() { Set(fEarlier); }

void TScopedEnv::Set(const std::optional<std::string>& lValue) {
  if (lValue)
    setenv(fName.c_str(), lValue->c_str(), 1);
  else
    unsetenv(fName.c_str());
}
