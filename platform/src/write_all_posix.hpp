#pragma once
// Writing to a pipe whose reader may have gone.
#include <string>

namespace platform {

// Writes all of lText to lFd; false when it could not. A closed reader makes
// the write fail instead of ending the process with SIGPIPE.
bool WriteAllWithoutSigpipe(int lFd, const std::string& lText);

}  // namespace platform
