/*
 * Holds a registry in memory, loaded from an export file, and serves typed reads and writes on it.
 * Changes stay in memory until Save() writes them out, and Reload() replaces them with what the
 * file holds. The public methods that touch the keys normalise the path, take the lock in Impl and
 * pass the work to its helpers or walk the map themselves. The map is sorted by full lower-case
 * path, so the descendants of a key are found by their common prefix.
 */
#include "platform/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/fs.hpp"
#include "platform/mutex.hpp"
#include "registry_file_posix.hpp"

namespace platform {

namespace {

using namespace regfile;

std::string KeyError(const std::string& lKey, const std::string& lName, const std::string& lWhat) {
  return "Registry value " + std::string(kRootName) + "\\" + lKey + "\\" + (lName.empty() ? "@" : lName) +
         " " + lWhat;
}

}  // namespace

// The helpers take no lock themselves: the caller holds it and passes paths that NormalizeKey()
// has trimmed.
struct Registry::Impl {
  mutable platform::Mutex lock;
  KeyMap keys;
  FileEncoding encoding = FileEncoding::Utf8;  // a new file is written as UTF-8
  bool software32View = false;                 // SOFTWARE keys came from WOW6432Node

  // True when the key is listed or has a listed descendant.
  bool Exists(const std::string& lKey) const {
    // The empty path is the root, which exists even in an empty registry.
    if (lKey.empty()) return true;
    const std::string lower = Lower(lKey);
    auto it = keys.lower_bound(lower);
    if (it != keys.end() && it->first == lower) return true;
    // A second search is needed because a descendant doesn't have to follow its key directly:
    // "a-b" sorts between "a" and "a\b", since '-' comes before the backslash.
    const std::string prefix = lower + "\\";
    it = keys.lower_bound(prefix);
    return it != keys.end() && it->first.rfind(prefix, 0) == 0;
  }

  // The pointer leads into the map, so it may be used only while the lock is held.
  const Key* FindKey(const std::string& lKey) const {
    auto it = keys.find(Lower(lKey));
    return it == keys.end() ? nullptr : &it->second;
  }

  const Value* FindValue(const std::string& lKey, const std::string& lName) const {
    const Key* key = FindKey(lKey);
    if (key == nullptr) return nullptr;
    for (const Value& v : key->values) {
      if (EqualNoCase(v.name, lName)) return &v;
    }
    return nullptr;
  }

  // Lists the key and every missing ancestor, as an export does.
  Key& Create(const std::string& lKey) {
    if (lKey.empty()) throw RegistryError("Cannot create the root key");
    Key* result = nullptr;
    size_t pos = 0;
    for (;;) {
      const size_t sep = lKey.find('\\', pos);
      // For "A\B\C" this is "A", then "A\B", then the whole path, where the search finds no
      // further separator.
      const std::string part = lKey.substr(0, sep);
      // An existing entry is left alone, so it keeps its values and the spelling it was first
      // written with.
      auto [it, inserted] = keys.try_emplace(Lower(part));
      if (inserted) it->second.path = part;
      result = &it->second;
      if (sep == std::string::npos) break;
      pos = sep + 1;
    }
    return *result;
  }

  void Write(const std::string& lKey, Value lValue) {
    Key& key = Create(lKey);
    if (Value* existing = key.Find(lValue.name)) {
      // The name keeps its first spelling and the value its place in the list; only type and data
      // change.
      lValue.name = existing->name;
      *existing = std::move(lValue);
    } else {
      key.values.push_back(std::move(lValue));
    }
  }
};

// An explicit path wins over the environment variable, and an empty variable counts as unset.
std::string ResolveRegistryPath(const std::string& lExplicit) {
  if (!lExplicit.empty()) return lExplicit;
  const char* env = std::getenv("ORVANE_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/orvane/registry.reg";
}

Registry::Registry(std::string lFileName) : fFileName(std::move(lFileName)), fImpl(std::make_shared<Impl>()) {
  Reload();
}

// A file that doesn't exist gives an empty registry. Reading and parsing come before the lock and
// the assignments, so if either raises, the keys held so far remain.
void Registry::Reload() {
  Contents contents;
  std::error_code ec;
  if (std::filesystem::exists(fFileName, ec)) {
    const auto raw = ReadWholeFile(fFileName);
    if (!raw) throw RegistryError("Cannot read registry file " + fFileName);
    contents = Parse(fFileName, *raw);
  }
  platform::MutexLock guard(fImpl->lock);
  fImpl->keys = std::move(contents.keys);
  fImpl->encoding = contents.encoding;
  fImpl->software32View = contents.software32View;
}

bool Registry::KeyExists(const std::string& lKey) const {
  platform::MutexLock guard(fImpl->lock);
  return fImpl->Exists(NormalizeKey(lKey));
}

bool Registry::ValueExists(const std::string& lKey, const std::string& lName) const {
  platform::MutexLock guard(fImpl->lock);
  return fImpl->FindValue(NormalizeKey(lKey), lName) != nullptr;
}

std::optional<RegValue> Registry::GetValue(const std::string& lKey, const std::string& lName) const {
  platform::MutexLock guard(fImpl->lock);
  const Value* v = fImpl->FindValue(NormalizeKey(lKey), lName);
  // Data of a kind without a typed form looks absent here, although ValueExists() reports it.
  if (v == nullptr || v->kind == Kind::Other) return std::nullopt;
  RegValue result;
  result.type = v->kind == Kind::Dword          ? RegType::Dword
                : v->kind == Kind::ExpandString ? RegType::ExpandString
                                                : RegType::String;
  result.text = v->text;
  result.dword = v->dword;
  return result;
}

// Expandable strings come back as stored, with their variables not replaced.
std::string Registry::ReadString(const std::string& lKey, const std::string& lName) const {
  platform::MutexLock guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  const Value* v = fImpl->FindValue(key, lName);
  if (v == nullptr) throw RegistryError(KeyError(key, lName, "does not exist"));
  if (v->kind != Kind::String && v->kind != Kind::ExpandString) {
    throw RegistryError(KeyError(key, lName, "is not a string"));
  }
  return v->text;
}

uint32_t Registry::ReadDword(const std::string& lKey, const std::string& lName) const {
  platform::MutexLock guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  const Value* v = fImpl->FindValue(key, lName);
  if (v == nullptr) throw RegistryError(KeyError(key, lName, "does not exist"));
  if (v->kind != Kind::Dword) throw RegistryError(KeyError(key, lName, "is not a DWORD"));
  return v->dword;
}

bool Registry::ReadBool(const std::string& lKey, const std::string& lName) const {
  // The lock is taken inside ReadDword(), so none is held here.
  return ReadDword(lKey, lName) != 0;
}

std::vector<std::string> Registry::SubKeyNames(const std::string& lKey) const {
  platform::MutexLock guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  // For the root the prefix is empty, so the walk starts at the first key and takes in the whole
  // map.
  const std::string prefix = key.empty() ? std::string() : Lower(key) + "\\";
  std::vector<std::string> names;
  std::vector<std::string> seen;
  for (auto it = fImpl->keys.lower_bound(prefix); it != fImpl->keys.end(); ++it) {
    if (it->first.rfind(prefix, 0) != 0) break;
    const std::string rest = it->first.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    // Comparing with the last name alone would not do: "a\b", "a\b-x" and "a\b\c" come in this
    // order and yield b, b-x and b again.
    if (std::find(seen.begin(), seen.end(), child) != seen.end()) continue;
    seen.push_back(child);
    // Lower() changes letters without changing the length, so positions in the map's key also fit
    // the path as written. That gives the child its original spelling.
    names.push_back(it->second.path.substr(prefix.size(), child.size()));
  }
  // Alphabetical without case, as the registry enumerates them.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return names;
}

// An unknown key and a key without values both give an empty list. The default value appears as an
// empty name.
std::vector<std::string> Registry::ValueNames(const std::string& lKey) const {
  platform::MutexLock guard(fImpl->lock);
  std::vector<std::string> names;
  if (const Key* key = fImpl->FindKey(NormalizeKey(lKey))) {
    for (const Value& v : key->values) names.push_back(v.name);
  }
  return names;
}

// Missing ancestors are listed too, and an empty path raises RegistryError.
void Registry::CreateKey(const std::string& lKey) {
  platform::MutexLock guard(fImpl->lock);
  fImpl->Create(NormalizeKey(lKey));
}

bool Registry::DeleteKey(const std::string& lKey) {
  platform::MutexLock guard(fImpl->lock);
  const std::string key = NormalizeKey(lKey);
  // The root can't be deleted; an empty path would otherwise match every key.
  if (key.empty()) return false;
  const std::string lower = Lower(key);
  bool found = false;
  // Removes the key and all that lies below it. The walk may stop only at a path that no longer
  // starts with the same letters, because siblings such as "a\b-x" can stand between "a\b" and
  // "a\b\c".
  for (auto it = fImpl->keys.lower_bound(lower); it != fImpl->keys.end();) {
    if (it->first == lower || it->first.rfind(lower + "\\", 0) == 0) {
      it = fImpl->keys.erase(it);
      found = true;
    } else if (it->first.rfind(lower, 0) == 0) {
      ++it;  // a sibling that merely starts with the same letters
    } else {
      break;
    }
  }
  return found;
}

// Creates the key if needed. A value of the same name is replaced whatever its type was, so a
// DWORD can become a string.
void Registry::WriteString(const std::string& lKey, const std::string& lName, const std::string& lValue) {
  platform::MutexLock guard(fImpl->lock);
  fImpl->Write(NormalizeKey(lKey), Value{lName, Kind::String, lValue, 0});
}

void Registry::WriteExpandString(const std::string& lKey, const std::string& lName,
                                 const std::string& lValue) {
  platform::MutexLock guard(fImpl->lock);
  fImpl->Write(NormalizeKey(lKey), Value{lName, Kind::ExpandString, lValue, 0});
}

void Registry::WriteDword(const std::string& lKey, const std::string& lName, uint32_t lValue) {
  platform::MutexLock guard(fImpl->lock);
  fImpl->Write(NormalizeKey(lKey), Value{lName, Kind::Dword, std::string(), lValue});
}

bool Registry::DeleteValue(const std::string& lKey, const std::string& lName) {
  platform::MutexLock guard(fImpl->lock);
  auto it = fImpl->keys.find(Lower(NormalizeKey(lKey)));
  if (it == fImpl->keys.end()) return false;
  auto& values = it->second.values;
  // Moves the values to keep to the front in their old order; the erase below cuts off the rest.
  // The key itself stays, even without values.
  const auto end = std::remove_if(values.begin(), values.end(),
                                  [&](const Value& v) { return EqualNoCase(v.name, lName); });
  const bool found = end != values.end();
  values.erase(end, values.end());
  return found;
}

void Registry::Save() const {
  std::string text;
  {
    platform::MutexLock guard(fImpl->lock);
    // The text is made under the lock and written after its release, so slow file access doesn't
    // hold up other threads' reads and writes.
    text = Serialize(fImpl->keys, fImpl->software32View, fImpl->encoding);
  }
  try {
    // Keeps apart the writers that use the same lock file; Reload() doesn't take it.
    FileLock fileLock(fFileName + ".lock");
    WriteFileDurable(fFileName, text);
  } catch (const RegistryError&) {
    throw;
  } catch (const std::exception& e) {
    // Other exceptions are turned into RegistryError with their text kept, so callers have one
    // type to handle.
    throw RegistryError(e.what());
  }
}

}  // namespace platform
