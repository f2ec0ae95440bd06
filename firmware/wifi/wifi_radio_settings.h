// Regional and radio settings of the Wi-Fi commands: the country codes the
// radio accepts and the 802.11 mode switch.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t COUNTRY_CODE_COUNT = 229;
// Each two characters and a NUL, in the order they are searched.
extern const char country_code_table[COUNTRY_CODE_COUNT + 1][3];
// True for a two-character text that is one of the codes (case-sensitive).
bool IsCountryCodeAccepted(const char* text);

// 802.11 modes of "+WBGN=".
constexpr uint8_t WIFI_80211_BGN = 0;
constexpr uint8_t WIFI_80211_BG = 1;
constexpr uint8_t WIFI_80211_B = 2;
// Switches the radio's 802.11 mode; 0, or 1 when a step failed (printed).
int set_80211bgn_mode(uint8_t mode);

// The stored antenna and RF interference mode put on the radio (at start, and
// the RF mode again after each station link-up). A refusal is printed with
// the stored value; 0, or 1 when the radio refused.
int ApplyStoredAntenna();
int ApplyStoredRfMode();
