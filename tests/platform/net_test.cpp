#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net.hpp"

namespace {

// A peer that answers and closes without reading what it was sent resets the
// connection; the answer that came before the reset is read all the same.
TEST(SocketTest, AnswerBeforeAResetIsRead) {
  platform::Listener lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  std::thread lPeer([&] {
    platform::Socket lConnection = lListener.Accept(5000);
    ASSERT_TRUE(lConnection.IsOpen());
    ASSERT_TRUE(lConnection.WaitReadable(5000));  // the request is there, unread
    const std::string lAnswer = "answer";
    lConnection.Send(lAnswer.data(), lAnswer.size(), 1000);
    lConnection.Close();
  });
  platform::Socket lClient = platform::Socket::ConnectTcp("127.0.0.1", lListener.Port(), 5000);
  const std::string lRequest(1000, 'r');
  ASSERT_EQ(lClient.Send(lRequest.data(), lRequest.size(), 1000), lRequest.size());
  lPeer.join();
  char lBuffer[64];
  ASSERT_TRUE(lClient.WaitReadable(5000));
  EXPECT_EQ(std::string(lBuffer, lClient.Recv(lBuffer, sizeof lBuffer, 5000)), "answer");
  // Then the reset.
  EXPECT_THROW(lClient.Recv(lBuffer, sizeof lBuffer, 5000), platform::NetError);
}

}  // namespace
