#pragma once
// The control's own texts and the value lists behind its drop-down lists.
#include <array>
#include <cstdint>

namespace config_texts {

// Compression quality choices in list order, with the value stored for each.
struct TQualityChoice {
  const char* Text;
  uint32_t Value;
};
inline constexpr std::array<TQualityChoice, 5> kCompressionQualities = {{
    {"Najwyższa", 4},
    {"Bardzo wysoka", 3},
    {"Wysoka", 2},
    {"Średnia", 1},
    {"Niska", 0},
}};

// Save-as names by their number; the rule dialog offers the first four.
inline constexpr std::array<const char*, 5> kSaveAsNames = {"Nie zapisuj", "Zdjęcia", "Wideo", "Panorama",
                                                            "Automatycznie zmieniaj"};
inline constexpr int kRuleDialogChoices = 4;

inline constexpr const char* kLoadError = "Błąd odczytu konfiguracji!";
inline constexpr const char* kTooManyPorts = "Maksymalna liczba otwartych portów to %u.";
inline constexpr const char* kDuplicatePort = "Wybrany numer portu już istnieje na liście!";
inline constexpr const char* kDuplicateCode = "Kod sygnału już występuje na liście!";

inline constexpr int kMaxPorts = 10;

}  // namespace config_texts
