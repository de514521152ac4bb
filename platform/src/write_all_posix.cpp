#include "write_all_posix.hpp"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace platform {

bool WriteAllWithoutSigpipe(int lFd, const std::string& lText) {
  // SIGPIPE of a closed reader is held back for this write and then taken
  // off, so only the write fails.
  sigset_t lPipe;
  sigset_t lEarlier;
  sigemptyset(&lPipe);
  sigaddset(&lPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &lPipe, &lEarlier);
  size_t lDone = 0;
  bool lBrokenPipe = false;
  while (lDone < lText.size()) {
    const ssize_t n = write(lFd, lText.data() + lDone, lText.size() - lDone);
    if (n > 0) {
      lDone += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      lBrokenPipe = n < 0 && errno == EPIPE;
      break;
    }
  }
  if (lBrokenPipe && !sigismember(&lEarlier, SIGPIPE)) {
    const struct timespec lNoWait {};
    while (sigtimedwait(&lPipe, nullptr, &lNoWait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &lEarlier, nullptr);
  return lDone == lText.size();
}

}  // namespace platform
