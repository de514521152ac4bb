#pragma once
// Client end of the local pipe: \\<server>\pipe\<name> on Windows, the
// Unix-domain socket platform::LocalPipePath(<name>) here (local server only).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net.hpp"

class TNamedPipeClient {
 public:
  TNamedPipeClient(const std::string& lPipeName, uint32_t lInputBufferSize, uint32_t lOutputBufferSize,
                   const std::string& lServerName = ".");
  const std::string& ServerAndPipeName() const { return FServerAndPipeName; }
  bool IsOpen() const { return fSocket.IsOpen(); }
  void Open();  // raises on failure
  void Close();
  // True when data can be read; raises when the pipe has been ended.
  bool WaitForData(uint32_t lTimeout);
  // One read of up to lBufferSize bytes; raises "Read operation timeout!".
  size_t Read(uint8_t* pBuffer, size_t lBufferSize, bool& pIsMoreDataToBeRead, int lWaitTimeout);
  // Raises "Write operation timeout!".
  size_t Write(const std::string& lBuffer, int lWaitTimeout);
  uint32_t InputBufferSize() const { return FInputBufferSize; }
  uint32_t OutputBufferSize() const { return FOutputBufferSize; }

 private:
  std::string fPipeName;
  std::string fServerName;
  std::string FServerAndPipeName;
  uint32_t FInputBufferSize;
  uint32_t FOutputBufferSize;
  platform::Socket fSocket;
};
