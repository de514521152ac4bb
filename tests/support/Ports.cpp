/*
 * Binding port 0 lets the system choose the port, which Close releases.
 */
#include "support/Ports.hpp"

#include "platform/net.hpp"

int FreeTcpPort() {
  platform::Listener lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  const int lPort = lListener.Port();
  lListener.Close();
  return lPort;
}
