#pragma once
// What the demo sets up and expects: the driver's registry file, the device
// the Kernel simulator describes (its parameter answer and the snapshot
// command), and the burst of device events posted to the two receive ports.
#include <map>
#include <string>
#include <vector>

namespace demo {

// One receive port of the demo's driver.
struct TDemoPort {
  int Number = 0;  // PortN key and the signals' port number
  std::string Name;
  int SaveAs = 0;      // DefaultSaveMultimediaAs: 2 video, 3 panorama
  std::string Result;  // what its event images become: "panorama" or "video"
  std::string Device;  // hardware number of the device posting to it
  int TcpPort = 0;
};

// One device_sim post run.
struct TDemoPost {
  size_t PortIndex = 0;  // into TDemoPlan::Ports
  std::string EventType;
  std::string Channel;
  std::vector<std::string> Extra;  // further device_sim post options
  int Count = 1;
  int Images = 0;
};

// The simulated device that control commands go to.
struct TDemoDevice {
  std::string HardwareNumber = "VCA-BRIDGE-01";
  std::string DriverPort = "1";
  std::string CanalSlot = "1";
  std::string ObjectId = "OBJ-1001";
  std::string ObjectSynonym = "1001";
  std::string ObjectName = "Demo warehouse";
  std::string Address;  // http://127.0.0.1:<port>/
  std::string User = "admin";
  std::string Password;
  int SnapshotChannel = 1;
};

struct TDemoPlan {
  std::string DriverName = "Kestrow Demo";
  std::vector<TDemoPort> Ports;
  std::vector<TDemoPost> Posts;
  TDemoDevice Device;

  int ExpectedSignals() const;
  // Event groups with images, by what they become ("panorama", "video").
  std::map<std::string, int> ExpectedMedia() const;
  // The port whose device has this hardware number; nullptr when none.
  const TDemoPort* PortOfDevice(const std::string& lHardwareNumber) const;
};

// Two receive ports (panorama and video) and events of every kind: one of
// each in the quick form, a burst of several in the full one.
TDemoPlan MakePlan(bool lQuick);

// Where the driver keeps its files and how it reaches the Kernel.
struct TDriverSetup {
  std::string WorkDir;  // the registry's Path, with a trailing '/'
  std::string LogDir;   // LogPath, with a trailing '/'
  int KernelPort = 0;
  std::string DllPath;  // directory of the TLS and video libraries
};

// Writes the registry file of the demo's driver (a new file, replaced when
// there is one). Raises platform::RegistryError or FileError when it cannot.
void WriteRegistry(const std::string& lFile, const TDemoPlan& lPlan, const TDriverSetup& lSetup);

// The Kernel's answer to the device parameter question: the device's
// address, user name and password, as one final answer part.
std::string ParameterAnswer(const TDemoDevice& lDevice);

// A control command body asking the device for a snapshot, on one line.
std::string SnapshotCommand(const TDemoDevice& lDevice, const std::string& lModuleName);

// device_sim post's arguments (after the program) for one post run.
std::vector<std::string> PostArguments(const TDemoPlan& lPlan, const TDemoPost& lPost);

}  // namespace demo
