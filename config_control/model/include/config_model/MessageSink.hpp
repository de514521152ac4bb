#pragma once
// Every message box of the control goes through one sink, so that tests see
// its text, icon and buttons. The boxes are topmost with an empty title.
#include <string>

enum class TMessageIcon { Information, Warning, Error, Question };
enum class TMessageButtons { Ok, YesNoCancel };
enum class TMessageAnswer { Ok, Yes, No, Cancel };

class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual TMessageAnswer Show(const std::string& lText, TMessageIcon lIcon,
                              TMessageButtons lButtons = TMessageButtons::Ok) = 0;
};
