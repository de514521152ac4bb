#pragma once
// A device as the Kernel describes it: its object, its identity and the three
// connection parameters, and the seam through which the device parameter
// thread runs one device thread per device.
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The Kernel object that a device belongs to.
struct TBasicObjectData {
  std::string Id;       // IdObject
  std::string Synonym;  // shown as the account in messages
  std::string Name;
  bool CheckDaylightTime = false;
  std::string TimeZone;  // as the Kernel sends it
};

// One device as the Kernel identifies it.
struct TObjectDevice {
  TBasicObjectData ObjectData;
  std::string Id;  // ObjectDeviceId; the key of the device lists
  // With DriverPort and CanalSlot it selects the device's control commands.
  std::string HardwareNumber;
  std::string DriverPort;
  std::string CanalSlot;
};

// A running device thread, as the device parameter thread sees it.
class IDIVIdodorDeviceThread {
 public:
  // Ends the thread: tells it to terminate and waits for its loop to end.
  virtual ~IDIVIdodorDeviceThread() = default;
  // Tells the loop to end and returns at once; a request in flight is
  // abandoned.
  virtual void Terminate() = 0;
  // From now on takes no further command from the control buffer; returns
  // once none taken is being executed, or as soon as the thread is told to
  // terminate.
  virtual void WaitForAllCommandsToBeExecuted() = 0;
};

// A device with its connection parameters. The password lives only here and
// in the device thread's copy: it is never logged, shown or written to disk.
struct TDIVIdodorDevice {
  TObjectDevice ObjectDevice;
  std::string Address;   // parameter 1, as the Kernel sent it
  std::string UserName;  // parameter 2
  std::string Password;  // parameter 3
  // The running device thread, owned by the record; null in a pending record.
  std::unique_ptr<IDIVIdodorDeviceThread> Thread;

  TDIVIdodorDevice() = default;
  // A copy describes the same device but owns no thread: only the record in
  // the running list owns one.
  TDIVIdodorDevice(const TDIVIdodorDevice& lOther);
  TDIVIdodorDevice& operator=(const TDIVIdodorDevice& lOther);
  TDIVIdodorDevice(TDIVIdodorDevice&&) = default;
  TDIVIdodorDevice& operator=(TDIVIdodorDevice&&) = default;
  ~TDIVIdodorDevice() = default;
};

// Creates and starts the thread of one device from a copy of its record.
// Raises when the thread cannot be created (the record is then dropped).
using TDeviceThreadFactory =
    std::function<std::unique_ptr<IDIVIdodorDeviceThread>(const TDIVIdodorDevice& lDevice)>;

// The parameter numbers under which the driver declares the three device
// parameters to the Kernel.
enum TDeviceParameterId : int { dpiAddress = 1, dpiUserName = 2, dpiPassword = 3 };

// True when the device id, hardware number, driver port, slot, address, user
// name and password are all equal without regard to letter case. The object
// data is not compared.
bool SameDevice(const TDIVIdodorDevice& a, const TDIVIdodorDevice& b);

// List of records owned one by one.
class TDvrList {
 public:
  using TItems = std::vector<std::unique_ptr<TDIVIdodorDevice>>;

  // True when some record's ObjectDevice.Id equals lDeviceId exactly.
  bool fnDvrOnList(const std::string& lDeviceId) const;

  TItems& Items() { return fItems; }
  const TItems& Items() const { return fItems; }
  size_t Count() const { return fItems.size(); }

 private:
  TItems fItems;
};

// lText with every occurrence of lSecret replaced by "***" (lText unchanged
// when lSecret is empty).
std::string MaskSecret(const std::string& lText, const std::string& lSecret);
