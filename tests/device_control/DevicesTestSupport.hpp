#pragma once
// Shared pieces of the device control tests: a question buffer on the queue
// tests' temporary directory and injected clocks, the messages queued for the
// Kernel and the driver log read back from its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/Logging.hpp"
#include "common/Timers_Code.hpp"
#include "host/DriverLog.hpp"
#include "platform/codepage.hpp"
#include "queues/QuestionsBuffer_Code.hpp"
#include "queues/QueueTypes.hpp"
#include "support/DriverLogCapture.hpp"
#include "support/QueueTestSupport.hpp"
#include "support/TempDir.hpp"

namespace devices_test {

namespace fs = std::filesystem;

struct TSentMessage {
  uint16_t FrameType = 0;
  std::string Body;  // as queued (ANSI for questions, UTF-8 for events)
  TGUID FrameGUID;
  // System events only.
  std::string EventType;
  std::string Text;
  std::string Details;
};

class DevicesTest : public queue_test::QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    fQuestions = std::make_unique<TQuestionBufferEx>(Dir(), queue_test::TestSource());
  }
  void TearDown() override {
    StopLog();
    fQuestions.reset();
    QueueTest::TearDown();
  }

  // Takes every message due for sending, acknowledging each; questions that
  // wait for an answer stay in the buffer for AddAnswer.
  std::vector<TSentMessage> TakeSent() {
    std::vector<TSentMessage> lOut;
    uint16_t lType = 0, lDestination = 0;
    std::string lBody;
    TGUID lGuid, lModule;
    uint8_t lDirection = 0;
    while (fQuestions->GetQuestion(lType, lBody, lGuid, lDestination, lModule, lDirection)) {
      TSentMessage m{lType, lBody, lGuid, "", "", ""};
      if (lType == 9) {
        pugi::xml_document d;
        d.load_string(lBody.c_str());
        const pugi::xml_node e = d.child("Data").child("SystemEvent");
        m.EventType = e.child_value("EventType");
        m.Text = e.child_value("Text");
        m.Details = e.child_value("Details");
      }
      lOut.push_back(m);
      Answer(lType, lGuid, 2);
    }
    return lOut;
  }

  static std::vector<TSentMessage> OfType(const std::vector<TSentMessage>& lAll, uint16_t lType) {
    std::vector<TSentMessage> lOut;
    for (const auto& m : lAll)
      if (m.FrameType == lType) lOut.push_back(m);
    return lOut;
  }

  void Answer(uint16_t lType, const TGUID& lGuid, uint8_t lDirection, const std::string& lData = "",
              uint16_t lPart = 0) {
    TQuestionAnswer a;
    a.FrameType = lType;
    a.FrameGUID = lGuid;
    a.Direction = lDirection;
    a.PartIndex = lPart;
    a.Data = lData;
    fQuestions->AddAnswer(a);
  }

  // The driver log goes to files under the test directory from now on.
  void StartLog() { fLog = std::make_unique<TDriverLogCapture>(fDir / "log", false); }
  void StopLog() {
    if (fLog) fLog->Close();
  }
  // Every log file's text, converted back from the ANSI code page.
  std::string LogText() const { return fLog ? fLog->Text() : std::string(); }

  std::unique_ptr<TQuestionBufferEx> fQuestions;
  std::unique_ptr<TDriverLogCapture> fLog;
};

using queue_test::ChildNames;

}  // namespace devices_test
