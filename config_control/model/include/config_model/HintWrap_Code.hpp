#pragma once
// Hints wrapped into lines narrower than a width in pixels.
#include <functional>
#include <string>

// Pixel width of a UTF-8 text in the form's font.
using TTextWidth = std::function<int(const std::string& lText)>;

inline constexpr int kHintWrapWidth = 300;

// CR LF pairs of lText end a line. When adding a character would make the
// line lMaxWidth pixels or wider, the line is cut after its last space, '-'
// or tab and the rest begins the next line; a line without one is not cut.
// Lines are joined with CR LF.
std::string WrapHint(const std::string& lText, const TTextWidth& lWidth, int lMaxWidth = kHintWrapWidth);
