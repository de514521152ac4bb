/*
 * Holds a demo run as data and turns it into what the programs need: registry values, XML
 * documents on a single line and command-line arguments. MakePlan lists the ports and the posts,
 * and a post names its port by position in Ports. The expected counts come from the same posts as
 * the arguments, so what is sent and what is awaited change together. WriteRegistry and
 * PostArguments both take TcpPort from the plan, so it must be set before either is called.
 */
#include "DemoPlan.hpp"

#include <sstream>
#include <utility>

#include <pugixml.hpp>

#include "platform/registry.hpp"
#include "settings/DriverSettings_Code.hpp"

namespace demo {

namespace {

// The text is stored as it is; pugixml escapes characters such as & and < when the document is
// saved.
void Append(pugi::xml_node lParent, const char* lName, const std::string& lText) {
  lParent.append_child(lName).text().set(lText.c_str());
}

// A whole document on one line (kernel_sim takes a command as one line).
std::string OneLine(const pugi::xml_document& lDoc) {
  std::ostringstream s;
  // Raw format adds no line breaks or indentation. The library's own declaration is switched off
  // because the next line writes one that names the encoding.
  lDoc.save(s, "", pugi::format_raw | pugi::format_no_declaration);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + s.str();
}

}  // namespace

int TDemoPlan::ExpectedSignals() const {
  int n = 0;
  // The full plan gives 3 + 2 + 2 + 1 = 8, the quick one 4.
  for (const TDemoPost& p : Posts) n += p.Count;
  return n;
}

std::map<std::string, int> TDemoPlan::ExpectedMedia() const {
  std::map<std::string, int> r;
  // Adding 0 creates the entry, so a port whose posts carry no pictures is still listed, with 0.
  for (const TDemoPort& p : Ports) r[p.Result] += 0;
  // Counts one result for each signal with pictures, not one for each picture. In the full plan
  // panorama gets 3 + 2 = 5 and video 2, as the heartbeat has no images.
  for (const TDemoPost& p : Posts)
    if (p.Images > 0) r[Ports.at(p.PortIndex).Result] += p.Count;
  return r;
}

// The pointer leads into Ports and is good only until that vector changes; an unknown device gives
// nullptr.
const TDemoPort* TDemoPlan::PortOfDevice(const std::string& lHardwareNumber) const {
  for (const TDemoPort& p : Ports)
    if (p.Device == lHardwareNumber) return &p;
  return nullptr;
}

TDemoPlan MakePlan(bool lQuick) {
  TDemoPlan p;
  // The save type and the expected result belong together (3 with panorama, 2 with video), so
  // changing one means changing the other.
  p.Ports = {{1, "Gate", 3, "panorama", "GATE-CAM-01", 0}, {2, "Parking", 2, "video", "PARK-CAM-02", 0}};
  const int n = lQuick ? 1 : 3;
  // The first number is the index in Ports, from 0, not the port's own number: 0 is Gate, which
  // has number 1.
  p.Posts = {
      {0, "LPR", "entry", {"--objects", "WX1234K,KR5678A"}, n, 3},
      {0, "COUNTER", "turnstile", {"--counter", "in:Visitors in:17"}, lQuick ? 1 : 2, 3},
      {1,
       "FR",
       "hall",
       {"--objects", "Anna Nowak/34/Staff/female,Jan Kowalski/51/Visitor/male"},
       lQuick ? 1 : 2,
       3},
      {1, "test", "heartbeat", {}, 1, 0},
  };
  return p;
}

void WriteRegistry(const std::string& lFile, const TDemoPlan& lPlan, const TDriverSetup& s) {
  platform::Registry r(lFile);
  const std::string lCommon = kCommonRegistryKey;
  const std::string lDriver = kDriverRegistryKey;
  r.CreateKey(lDriver);
  r.WriteString(lCommon, "Path", s.WorkDir);
  r.WriteDword(lCommon, "SecurityEnabled", 0);
  r.WriteString(lCommon, "SecurityKey", "");
  r.WriteString(lCommon, "Kernel1", "Name=K1;IP=127.0.0.1;Port=" + std::to_string(s.KernelPort));
  r.WriteDword(lDriver, "UseNamedPipeConnection", 0);
  r.WriteString(lDriver, "Name", lPlan.DriverName);
  r.WriteString(lDriver, "Password", "");
  r.WriteDword(lDriver, "LogSave", 1);
  r.WriteString(lDriver, "LogPath", s.LogDir);
  r.WriteDword(lDriver, "ChangeTestToExternal", 0);
  r.WriteString(lDriver, "CodecFourCCCode", "MJPG");
  r.WriteDword(lDriver, "KeyFrameEvery", 1);
  r.WriteDword(lDriver, "IgnoreRepeatedSignalsEnabled", 1);
  r.WriteDword(lDriver, "IgnoreRepeatedSignalsTime", 5);
  r.WriteString(lDriver, "DllPath", s.DllPath);
  r.WriteDword(lDriver, "DeviceCertificatePinning", 1);
  for (const TDemoPort& p : lPlan.Ports) {
    TReceivePortSettings lPort;
    lPort.Port = p.TcpPort;
    lPort.MaxSilencePeriod = 600;
    lPort.MaxSignalsPerMinute = 100;
    lPort.DriverPort = p.Number;
    lPort.Name = p.Name;
    // The plan holds the type as a plain number and the cast does not check it, so it has to be a
    // value of the enum.
    lPort.DefaultSaveMultimediaAs = static_cast<TMultimediaSaveAsType>(p.SaveAs);
    WritePortKey(r, p.Number, lPort);
  }
  // Comes last, when the driver's values and all ports are in r; an exception before this point
  // skips the save.
  r.Save();
}

std::string ParameterAnswer(const TDemoDevice& d) {
  // The position decides the identifier: address 1, user 2, password 3. The loop below runs to 3
  // and reads lId - 1, so a further parameter needs both the array and the loop extended.
  const std::string lValues[3] = {d.Address, d.User, d.Password};
  pugi::xml_document lDoc;
  pugi::xml_node lRoot = lDoc.append_child("Data");
  lRoot.append_attribute("ListTime") = "1";
  // One element per parameter, each with the device's whole identity.
  for (int lId = 1; lId <= 3; ++lId) {
    pugi::xml_node p = lRoot.append_child("ObjectDeviceParam");
    Append(p, "Identifier", std::to_string(lId));
    Append(p, "IdObject", d.ObjectId);
    Append(p, "ObjectSynonym", d.ObjectSynonym);
    Append(p, "ObjectName", d.ObjectName);
    Append(p, "TimeZone", "Europe/Warsaw");
    Append(p, "CheckDaylightTime", "1");
    // Derived from the hardware number, so GATE-CAM-01 becomes DEV-GATE-CAM-01 in all three
    // elements.
    Append(p, "ObjectDeviceId", "DEV-" + d.HardwareNumber);
    Append(p, "HardwareNumber", d.HardwareNumber);
    Append(p, "DriverPort", d.DriverPort);
    Append(p, "CanalSlot", d.CanalSlot);
    Append(p, "Value", lValues[lId - 1]);
  }
  return OneLine(lDoc);
}

std::string SnapshotCommand(const TDemoDevice& d, const std::string& lModuleName) {
  pugi::xml_document lDoc;
  pugi::xml_node c = lDoc.append_child("Data").append_child("ObjectDeviceControl");
  const std::pair<const char*, std::string> lFields[] = {{"HardwareNumber", d.HardwareNumber},
                                                         {"DriverPort", d.DriverPort},
                                                         {"CanalSlot", d.CanalSlot},
                                                         {"IdObject", d.ObjectId},
                                                         {"ObjectSynonym", d.ObjectSynonym},
                                                         {"ObjectName", d.ObjectName},
                                                         {"ObjectGroup", "Demo"},
                                                         {"IdObjectGroup", "GRP-1"},
                                                         {"ModuleName", lModuleName},
                                                         {"Id", "1"},
                                                         {"Name", "VCA Snapshot"},
                                                         {"Type", "1"},
                                                         {"Command", "SNAPSHOT"},
                                                         {"IdControl", "DEMO-SNAPSHOT-1"}};
  // Appends in the order of the table, which is thus the order of the elements in the document.
  for (const auto& [lName, lText] : lFields) Append(c, lName, lText);
  pugi::xml_node p = c.append_child("Parameters").append_child("Parameter");
  p.append_attribute("Id") = "4";  // the channel number
  p.text().set(std::to_string(d.SnapshotChannel).c_str());
  return OneLine(lDoc);
}

std::vector<std::string> PostArguments(const TDemoPlan& lPlan, const TDemoPost& lPost) {
  // at() throws for an index outside Ports, so a wrong plan fails here before any argument is
  // built.
  const TDemoPort& p = lPlan.Ports.at(lPost.PortIndex);
  std::vector<std::string> r = {"post",
                                "--host",
                                "127.0.0.1",
                                "--port",
                                std::to_string(p.TcpPort),
                                "--device",
                                p.Device,
                                "--event-type",
                                lPost.EventType,
                                "--channel",
                                lPost.Channel,
                                "--count",
                                std::to_string(lPost.Count),
                                "--images",
                                std::to_string(lPost.Images)};
  // ExpectedSignals counts every repeat, while WriteRegistry turns on
  // IgnoreRepeatedSignalsEnabled, so a post sent more than once asks for distinct signals.
  if (lPost.Count > 1) r.push_back("--unique");
  // Each entry stays one argument, spaces included: "in:Visitors in:17" must not be split when the
  // program is started.
  r.insert(r.end(), lPost.Extra.begin(), lPost.Extra.end());
  return r;
}

}  // namespace demo
