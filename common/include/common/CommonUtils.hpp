#pragma once
// Text helpers shared by the driver, the plug-in and the configuration control.
#include <concepts>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// One value of a value list (FormatText, TLogging's value overloads).
// A string literal is a text, never a pointer.
class TVarValue {
 public:
  using TStorage = std::variant<int64_t, uint64_t, bool, char, std::string, double, const void*>;

  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
      TVarValue(T lValue) {  // NOLINT: implicit by design
    if constexpr (std::is_signed_v<T>)
      fValue = static_cast<int64_t>(lValue);
    else
      fValue = static_cast<uint64_t>(lValue);
  }
  TVarValue(bool lValue) : fValue(lValue) {}
  TVarValue(char lValue) : fValue(lValue) {}
  TVarValue(const char* lValue) : fValue(std::string(lValue ? lValue : "")) {}
  TVarValue(std::string lValue) : fValue(std::move(lValue)) {}
  TVarValue(std::string_view lValue) : fValue(std::string(lValue)) {}
  TVarValue(double lValue) : fValue(lValue) {}
  TVarValue(float lValue) : fValue(static_cast<double>(lValue)) {}
  TVarValue(const void* lValue) : fValue(lValue) {}

  const TStorage& Value() const { return fValue; }

 private:
  TStorage fValue;
};
using TVarValues = std::vector<TVarValue>;

// Value as text: integers in decimal, Booleans "True"/"False", characters and
// strings as they are, doubles with "." as decimal separator (15 significant
// digits, exponent as "E-7"), pointers as hexadecimal (at least eight digits).
std::string VarValueToText(const TVarValue& lValue);

// Decimal text of a double with the process number format ("." separator).
std::string FloatToText(double lValue);

// Replaces {n} by value n; anything else is copied unchanged.
std::string FormatText(const std::string& lPattern, const TVarValues& lValues);

// Drops leading and trailing characters up to and including the blank
// (control characters too).
std::string Trim(const std::string& lText);
// Equal without regard to ASCII letter case.
bool SameText(std::string_view lA, std::string_view lB);
// Division rounding towards minus infinity (times before 1970 stay whole
// seconds earlier, not later).
int64_t FloorDiv(int64_t lA, int64_t lB);

// Base of the project's exceptions; ClassName() plays the part of the class
// name shown in exception texts.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string ClassName() const { return "Exception"; }
};

// Declares an exception class with its own name in exception texts.
#define KESTROW_EXCEPTION_CLASS(Name, Base)                  \
  class Name : public Base {                                 \
   public:                                                   \
    using Base::Base;                                        \
    std::string ClassName() const override { return #Name; } \
  }

KESTROW_EXCEPTION_CLASS(EConvertError, Exception);  // bad text to value
KESTROW_EXCEPTION_CLASS(EInOutError, Exception);    // file input/output
KESTROW_EXCEPTION_CLASS(EOSError, Exception);       // operating-system call
KESTROW_EXCEPTION_CLASS(EArgumentException, Exception);
KESTROW_EXCEPTION_CLASS(EXmlError, Exception);  // XML document errors
KESTROW_EXCEPTION_CLASS(EAbort, Exception);     // silent cancel

// Class name of an exception: ClassName() for ours, otherwise the demangled
// type name ("std::runtime_error").
std::string ExceptionClassName(const std::exception& lError);

// lText with every control character other than CR and LF (codes below 32,
// and 127) written as "[" + two upper-case hexadecimal digits + "]".
std::string ControlCharactersAsHex(std::string_view lText);

// Class name, then " - " and the message when it is not empty; control
// characters other than CR and LF become "[XX]".
std::string ExceptionText(const std::exception& lError);
// Class name, " - " and the message unchanged.
std::string ExceptionTextClean(const std::exception& lError);
// The same for the exception being handled (inside a catch block); a thrown
// object that is not a std::exception gives "Unknown exception".
std::string ExceptionText(std::exception_ptr lError);
