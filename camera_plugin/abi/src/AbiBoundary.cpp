/*
 * Ends a call that crosses the module boundary with an error: a non-continuable Windows exception
 * there, a std::runtime_error elsewhere.
 */
#include "camera_plugin/abi/AbiBoundary.hpp"

#include <stdexcept>

#include "camera_plugin/abi/AbiString.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace contract {

void RaiseBoundaryError(const std::string& lMessage) {
#if defined(_WIN32)
  // Thread-local because the exception carries only a pointer and a length, so the bytes must
  // outlive this frame.
  static thread_local std::string tMessage;
  tMessage = ToAnsi(lMessage);
  const ULONG_PTR lArguments[2] = {reinterpret_cast<ULONG_PTR>(tMessage.c_str()),
                                   static_cast<ULONG_PTR>(tMessage.size())};
  RaiseException(kBoundaryExceptionCode, EXCEPTION_NONCONTINUABLE, 2, lArguments);
  std::terminate();  // a non-continuable exception does not come back
#else
  throw std::runtime_error(lMessage);
#endif
}

}  // namespace contract
