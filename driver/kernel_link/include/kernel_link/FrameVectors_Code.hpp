#pragma once
// Known-answer vectors of the frame codec, published for Kernel implementers
// (docs/kernel_protocol_vectors.md, printed by `kernel_sim --vectors`).
#include <string>
#include <vector>

struct TFrameVector {
  std::string Title;
  std::string Inputs;  // Markdown lines describing the inputs
  std::string Hex;     // the computed result, upper-case hexadecimal
};

std::vector<TFrameVector> KnownAnswerVectors();
std::string KnownAnswerVectorsMarkdown();
std::string ToHex(const std::string& lBytes);
