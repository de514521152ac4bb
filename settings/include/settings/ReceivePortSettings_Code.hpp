#pragma once
// The receive ports' keys SOFTWARE\ORVANE!\Drivers\Kestrow\Port<n>, n = 1, 2,
// ... in decimal; a list of them ends at the first missing number.
//
// Values of a port key and the fields they fill:
//   IsActive                  Boolean, default true   IsActive
//   Port                      DWORD, required         Port (TCP port of its HTTP server)
//   InactivityMessageTimeout  DWORD, required         MaxSilencePeriod
//   MaxReceiveSignals         DWORD, required         MaxSignalsPerMinute
//   PortNumber                DWORD, default <n>      DriverPort (the port its signals carry)
//   PortName                  string, default empty   Name
//   MaxMultimediaQueueSize    DWORD, default 15       MaxMultimediaQueueSize (kept in 16 bits)
//   DefaultSaveMultimediaAs   DWORD, default 2        DefaultSaveMultimediaAs (kept in one byte)
//   SaveMultimediaAsList0, 1, ...  string              SaveMultimediaAsList, up to the first missing
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Registry;
}

// What becomes of the images of an event.
enum TMultimediaSaveAsType : uint8_t {
  msatDontSave = 0,
  msatSaveAsImages = 1,
  msatSaveAsVideo = 2,
  msatSaveAsPanorama = 3,
  msatSaveAutomatically = 4,
};

// One rule of a port's save-as list: images of events with this code.
struct TSaveMultimediaAsItem {
  std::string Code;
  TMultimediaSaveAsType Multimedia = msatDontSave;

  friend bool operator==(const TSaveMultimediaAsItem&, const TSaveMultimediaAsItem&) = default;
};

// The configuration of one receive port, with the defaults of an absent value.
struct TReceivePortSettings {
  bool IsActive = true;  // an inactive port is not opened by the driver
  int32_t DriverPort = 0;
  int32_t Port = 0;
  int32_t MaxSignalsPerMinute = 0;
  int32_t MaxSilencePeriod = 0;
  uint16_t MaxMultimediaQueueSize = 15;
  std::string Name;
  TMultimediaSaveAsType DefaultSaveMultimediaAs = msatSaveAsVideo;
  std::vector<TSaveMultimediaAsItem> SaveMultimediaAsList;

  friend bool operator==(const TReceivePortSettings&, const TReceivePortSettings&) = default;
};

// "SOFTWARE\ORVANE!\Drivers\Kestrow\Port<lNumber>".
std::string PortRegistryKey(int lNumber);

// A SaveMultimediaAsList<i> text, read with the key-value rule: Code and a
// decimal Multimedia (stored in one byte). Raises EConvertError when
// Multimedia is absent or not a decimal integer.
TSaveMultimediaAsItem ParseSaveMultimediaAsItem(const std::string& lText);
// The form the configuration control writes: Code="FIRE";Multimedia="1".
// Raises EConvertError for a code holding a double quote, which no reading
// could give back.
std::string FormatSaveMultimediaAsItem(const TSaveMultimediaAsItem& lItem);

// IsActive of Port<lNumber>, true when absent.
bool ReadPortIsActive(const platform::Registry& lRegistry, int lNumber);
// Every value of Port<lNumber>. Raises platform::RegistryError when a
// required value is missing or a value has another type, EConvertError for
// an unreadable save-as rule.
TReceivePortSettings ReadPortKey(const platform::Registry& lRegistry, int lNumber);
// Writes every value of Port<lNumber> (creating the key) and removes the
// save-as rules beyond lPort's list, so that the key reads back as lPort.
void WritePortKey(platform::Registry& pRegistry, int lNumber, const TReceivePortSettings& lPort);

// Port1, Port2, ... up to the first missing key, inactive ones included.
std::vector<TReceivePortSettings> ReadPortKeys(const platform::Registry& lRegistry);
// Deletes Port1, Port2, ... up to the first missing key, then writes lPorts
// as Port1, Port2, ... in their order.
void WritePortKeys(platform::Registry& pRegistry, const std::vector<TReceivePortSettings>& lPorts);
