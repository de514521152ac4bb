#pragma once
// The device parameters and control commands that the driver declares to the
// Kernel when it registers, and their XML form in the registration body.
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

enum TDriverParameterKind : uint8_t { dpkDevice = 0, dpkCommand = 2 };
enum TDriverParameterType : uint8_t { dptDevice = 0, dptNumber = 1, dptChoice = 2 };

// One parameter, of a device or of a command.
struct TDriverParameter {
  uint8_t Kind = dpkDevice;
  std::string Name;
  int32_t Id = 0;
  uint8_t ParamType = dptDevice;
  bool Required = true;
  std::vector<std::string> ListValues;  // the allowed values of a choice
};
using TDriverParameters = std::vector<TDriverParameter>;

struct TControlCommandItem {
  std::string Command;  // the code sent back in control frames
  std::string Name;     // display name
  TDriverParameters CommandParams;
};

// A group of commands; ParamType is written as the group's Type.
struct TControlCommand {
  uint16_t ParamType = 0;
  std::vector<TControlCommandItem> List;
};
using TControlCommands = std::vector<TControlCommand>;

struct TDriverDefinitions {
  TDriverParameters Parameters;
  TControlCommands Commands;
};

// Parameter ids of the commands.
enum TCommandParameterId : int32_t { cpiChannel = 4, cpiAction = 5, cpiOutput = 6 };

// Address, user name and password; the seven device commands.
TDriverDefinitions DefaultDriverDefinitions();

// Appends Parameters and then Commands to the registration root lData.
void WriteDriverDefinitions(pugi::xml_node lData, const TDriverDefinitions& lDefinitions);
