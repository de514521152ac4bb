#include "platform/net.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;

// A local pipe server that is alive but never accepts: once its backlog is
// full, opening the pipe fails at once instead of waiting for a place.
TEST(LocalPipe, ServerThatNeverAcceptsRefusesAtOnceWhenItsBacklogIsFull) {
  TTempDir dir;
  const std::string path = dir.File("Orvane!");
  platform::Listener server = platform::Listener::ListenLocal(path);
  std::atomic<bool> refused{false};
  std::atomic<int> opened{0};
  std::vector<platform::Socket> clients;
  auto attempts = std::async(std::launch::async, [&] {
    for (int i = 0; i < 64 && !refused; ++i) {
      try {
        clients.push_back(platform::Socket::ConnectLocal(path));
        ++opened;
      } catch (const platform::NetError& e) {
        refused = true;
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
  });
  const bool finished = attempts.wait_for(3s) == std::future_status::ready;
  // A connect stuck in the full backlog wakes up when the server goes.
  if (!finished) server.Close();
  attempts.wait();
  EXPECT_TRUE(finished) << "connect() waited for the server to accept";
  EXPECT_TRUE(refused.load());
  EXPECT_GT(opened.load(), 0);
}

TEST(LocalPipe, OpenedPipeCarriesBytesBothWays) {
  TTempDir dir;
  const std::string path = dir.File("p");
  platform::Listener server = platform::Listener::ListenLocal(path);
  platform::Socket client = platform::Socket::ConnectLocal(path);
  platform::Socket served = server.Accept(1000);
  ASSERT_TRUE(served.IsOpen());
  EXPECT_EQ(client.Send("ping", 4, 1000), 4u);
  char buffer[8] = {};
  EXPECT_EQ(served.Recv(buffer, sizeof buffer, 1000), 4u);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(served.Send("pong", 4, 1000), 4u);
  EXPECT_EQ(client.Recv(buffer, sizeof buffer, 1000), 4u);
  EXPECT_EQ(std::string(buffer, 4), "pong");
  EXPECT_THROW(platform::Socket::ConnectLocal(dir.File("none")), platform::NetError);
}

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

// A receive that does not wait: nothing before data has come, what has come
// (in one piece, however it was sent), then the peer's end.
TEST(SocketTest, TryRecvTakesWhatHasArrivedWithoutWaiting) {
  platform::Listener lListener = platform::Listener::ListenTcp("127.0.0.1", 0);
  platform::Socket lClient = platform::Socket::ConnectTcp("127.0.0.1", lListener.Port(), 5000);
  platform::Socket lServed = lListener.Accept(5000);
  ASSERT_TRUE(lServed.IsOpen());
  char lBuffer[64];
  EXPECT_FALSE(lServed.TryRecv(lBuffer, sizeof lBuffer).has_value());
  for (const char* lText : {"POST ", "/ HTTP/1.1", "\r\n"}) lClient.Send(lText, std::strlen(lText), 1000);
  ASSERT_TRUE(lServed.WaitReadable(5000));
  std::string lReceived;
  while (lReceived.size() < 17) {
    const std::optional<size_t> n = lServed.TryRecv(lBuffer, sizeof lBuffer);
    if (!n) {
      ASSERT_TRUE(lServed.WaitReadable(5000));
      continue;
    }
    ASSERT_GT(*n, 0u);
    lReceived.append(lBuffer, *n);
  }
  EXPECT_EQ(lReceived, "POST / HTTP/1.1\r\n");
  EXPECT_FALSE(lServed.TryRecv(lBuffer, sizeof lBuffer).has_value());
  lClient.ShutdownSend();
  ASSERT_TRUE(lServed.WaitReadable(5000));
  EXPECT_EQ(lServed.TryRecv(lBuffer, sizeof lBuffer), std::optional<size_t>(0));
}

}  // namespace
