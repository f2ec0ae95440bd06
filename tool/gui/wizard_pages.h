// The eight steps of the configuration wizard: finding the module, scanning
// for networks, then security, addressing, serial line, channel and save
// choices turned into the module's command lines, and saving them as a script.
#pragma once
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <array>
#include <thread>
#include <vector>

#include "tool/core/wizard/scan_listing.h"
#include "tool/core/wizard/wizard_commands.h"
#include "tool/gui/wizard_frame.h"

// Step 1: finds the module with the installation's search script.
class FindRavioPage : public WizardGuiPage {
 public:
  FindRavioPage() : WizardGuiPage("Step 1 : Find Ravio Module", "Select the following current serial option.") {}
  bool OnCreatePage() override;
  ~FindRavioPage() override;
  bool OnKillActive() override;
  int OnWizardNext() override;
  void OnDestroyPage() override;

 private:
  void OnFindModule();
  void EnableFindControls(bool enable);
  bool TakeComAndBaud();

  wxTextCtrl* com_ = nullptr;
  wxChoice* baud_ = nullptr;
  wxButton* find_ = nullptr;
  wxTextCtrl* result_ = nullptr;
  bool found_ = false;  // the last search ended with the script's success text
  std::thread worker_;
};

// Step 2: lists the access points the module hears.
class ApScanPage : public WizardGuiPage {
 public:
  ApScanPage() : WizardGuiPage("Step 2 : AP Scan", "Select the AP to associate.") {}
  bool OnCreatePage() override;
  ~ApScanPage() override;
  int OnWizardNext() override;
  void OnDestroyPage() override;

 private:
  void OnApScan();
  void EnableScanControls(bool enable);
  void SortList(int column, bool ascending);

  wxListCtrl* list_ = nullptr;
  wxButton* scan_ = nullptr;
  wxComboBox* scanTime_ = nullptr;
  std::vector<ScanRow> rows_;  // in the list's order
  int m_nSortColumn = 1;
  bool m_bSortAscending = true;
  int m_nScanTime = 0;
  std::thread worker_;
};

// Step 3: Wi-Fi security.
class WiFiSecurityPage : public WizardGuiPage {
 public:
  WiFiSecurityPage() : WizardGuiPage("Step 3 : WiFi Security", "Select the following WiFi security.") {}
  bool OnCreatePage() override;
  void OnSetActive() override;
  bool OnKillActive() override;

 private:
  void UpdateEapControls();

  wxTextCtrl* ssid_ = nullptr;
  wxChoice* mode_ = nullptr;
  wxChoice* auth_ = nullptr;
  std::array<wxTextCtrl*, 4> wep_{};
  wxTextCtrl* passphrase_ = nullptr;
  wxCheckBox* eap_ = nullptr;
  wxChoice* outer_ = nullptr;
  wxChoice* inner_ = nullptr;
  wxTextCtrl* user_ = nullptr;
  wxTextCtrl* password_ = nullptr;
};

// Step 4: addressing.
class WiFiNetworkPage : public WizardGuiPage {
 public:
  WiFiNetworkPage() : WizardGuiPage("Step 4 : WiFi Network", "Select the following WiFi network.") {}
  bool OnCreatePage() override;
  bool OnKillActive() override;

 private:
  void UpdateNetworkControls();

  wxRadioButton* dhcp_ = nullptr;
  wxRadioButton* static_ = nullptr;
  wxTextCtrl* address_ = nullptr;
  wxTextCtrl* mask_ = nullptr;
  wxTextCtrl* gateway_ = nullptr;
};

// Step 5: the serial line.
class SerialPortPage : public WizardGuiPage {
 public:
  SerialPortPage() : WizardGuiPage("Step 5 : Serial Port", "Select the following current serial option.") {}
  bool OnCreatePage() override;
  bool OnKillActive() override;

 private:
  void UpdateSerialControls();

  wxChoice* baud_ = nullptr;
  wxRadioButton* keep_ = nullptr;
  wxRadioButton* change_ = nullptr;
};

// Step 6: the serial-to-Wi-Fi channel.
class S2WChannelPage : public WizardGuiPage {
 public:
  S2WChannelPage() : WizardGuiPage("Step 6 : S2W Channel", "Select the following Serial-to-WiFi channel.") {}
  bool OnCreatePage() override;
  bool OnKillActive() override;
  int OnWizardNext() override;

 private:
  void UpdateChannelControls();
  ChannelFields Fields() const;

  wxRadioButton* tcp_ = nullptr;
  wxRadioButton* udp_ = nullptr;
  wxRadioButton* server_ = nullptr;
  wxRadioButton* client_ = nullptr;
  wxTextCtrl* destinationIp_ = nullptr;
  wxTextCtrl* destinationPort_ = nullptr;
  wxTextCtrl* localPort_ = nullptr;
};

// Step 7: what happens with the configuration.
class SaveOptionPage : public WizardGuiPage {
 public:
  SaveOptionPage() : WizardGuiPage("Step 7 : Save Option", "Select the following save option.") {}
  bool OnCreatePage() override;
  bool OnKillActive() override;

 private:
  wxCheckBox* disableMessages_ = nullptr;
  wxRadioButton* autoConnect_ = nullptr;
  wxRadioButton* saveConfig_ = nullptr;
};

// Step 8: saves the lines as a script of the user's choosing.
class SaveScriptPage : public WizardGuiPage {
 public:
  SaveScriptPage() : WizardGuiPage("Step 8 : Finish (Save Script)", "All steps are finished.") {}
  bool OnCreatePage() override;

 private:
  void OnSaveScript();
};
