#pragma once
// The console's register convention through GCC attributes, without
// assembly. A function declared KESTROW_REGISTER(n) takes its first n
// arguments in EAX, EDX and ECX (n is exactly the number of register
// arguments: a larger n would move a following 8-byte value into EDX:ECX),
// then the stack arguments declared in reverse push order (the console pushes
// them in declaration order), and removes them itself. Outside 32-bit x86 the
// attributes mean nothing and the same code serves the portable tests.
#include <cstdint>

#if defined(__i386__)
#define KESTROW_REGISTER(n) __attribute__((regparm(n), stdcall))
#define KESTROW_STDCALL __attribute__((stdcall))
#define KESTROW_ABI_32BIT 1
#else
#define KESTROW_REGISTER(n)
#define KESTROW_STDCALL
#define KESTROW_ABI_32BIT 0
#endif

namespace contract {

// A Boolean or byte argument: only the low byte counts, the console leaves
// junk in the rest of the register or stack word.
using TAbiBool = uint32_t;
inline bool IsTrue(TAbiBool lValue) { return (lValue & 0xFFu) != 0; }

// A string or dynamic array as it crosses the boundary: the address of the
// first character or element, nil when empty.
using TAbiStr = char*;

// An event: code address, then the receiving object. Unassigned when the
// high 16 bits of the code address are zero.
struct TAbiMethod {
  void* Code = nullptr;
  void* Data = nullptr;
};
inline bool IsAssigned(const TAbiMethod& lMethod) {
  return (reinterpret_cast<uintptr_t>(lMethod.Code) >> 16) != 0;
}

// An object: its first word points at its class's method table.
struct TAbiObject {
  void** Vmt;
};

}  // namespace contract
