#pragma once
// A caller written in assembly (AsmCall.S): leaves the stack aligned to 4
// bytes but not to 16 (as the console does), loads EAX, EDX and ECX, pushes
// the stack words in declaration order (Stack[0] first, so it lies deepest),
// calls, and records what the callee left: the result registers, how far ESP
// moved (0 when the callee removed exactly the pushed words) and which of
// EBX, ESI, EDI and EBP it did not keep.
#include <cstdint>

namespace host {

struct TAsmCall {
  void* Fn;
  uint32_t Eax, Edx, Ecx;
  uint32_t Count;  // stack words, at most 16
  uint32_t Stack[16];
  uint32_t ResultEax, ResultEdx;
  uint32_t EspBefore;
  int32_t StackDelta;
  uint32_t EbpSaved;
};
static_assert(sizeof(TAsmCall) == 104);

enum TClobbered : uint32_t { cbEbx = 1, cbEsi = 2, cbEdi = 4, cbEbp = 8 };

}  // namespace host

// The registers the callee did not keep (TClobbered flags); 0 when it kept all.
extern "C" uint32_t host_asm_call(host::TAsmCall* pCall);
