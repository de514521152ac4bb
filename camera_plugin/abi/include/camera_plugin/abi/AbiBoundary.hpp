#pragma once
// Errors at the boundary. On Windows no C++ exception may leave the plug-in
// (the host's frames have no unwind information that MinGW's exceptions can
// use): every export and slot catches it and raises a structured exception
// instead. Elsewhere the C++ exception goes on to the host as it is.
#include <cstdint>
#include <exception>
#include <string>

namespace contract {

// Code of the structured exception: customer bit, severity error. Its two
// arguments are the address of the message (NUL-terminated, ANSI; valid until
// the thread raises the next one) and its length.
constexpr uint32_t kBoundaryExceptionCode = 0xE04B5650;

// Windows: raises the structured exception with lMessage; elsewhere throws
// std::runtime_error(lMessage).
[[noreturn]] void RaiseBoundaryError(const std::string& lMessage);

// Runs lBody at an export or a slot.
template <typename TBody>
auto Guarded(TBody&& lBody) -> decltype(lBody()) {
#if defined(_WIN32)
  std::string lMessage;
  try {
    return lBody();
  } catch (const std::exception& e) {
    lMessage = e.what();
  } catch (...) {
    lMessage = "unknown error";
  }
  // Raised outside the catch block: the C++ exception is finished by then.
  RaiseBoundaryError(lMessage);
#else
  return lBody();
#endif
}

}  // namespace contract
