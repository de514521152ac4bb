#pragma once
// An environment variable set (or removed) for a scope; the earlier value
// comes back at its end. Threads that read it start after it and end before
// its scope does.
#include <optional>
#include <string>

class TScopedEnv {
 public:
  // nullopt removes the variable.
  TScopedEnv(std::string lName, const std::optional<std::string>& lValue);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

  void Set(const std::optional<std::string>& lValue);

 private:
  std::string fName;
  std::optional<std::string> fEarlier;
};
