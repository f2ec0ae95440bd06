#include "firmware/app/ap_mode_launch.h"

#include <cstdio>
#include <cstring>

#include "firmware/base/messages.h"
#include "firmware/base/result_codes.h"
#include "firmware/base/system_reboot.h"
#include "firmware/config/factory_defaults.h"
#include "firmware/config/recovery_backup.h"
#include "firmware/serial/status_notify.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/radio/radio_types.h"
#include "platform/radio/radio_wifi.h"

namespace {

constexpr uint16_t MEXT1_RECOVERY = 11;
constexpr uint32_t WPA2_SECURITY = RADIO_SECURITY_WPA2_MIXED;

struct launch_prefix {
  customer_variant variant;
  const char* prefix;
};
const launch_prefix launch_prefixes[] = {
    {customer_variant::vanto, "R_AP_"},
    {customer_variant::talmore, "Pylox_"},
    {customer_variant::braxvelin, "KORDA_PRT_"},
};
constexpr char DEFAULT_LAUNCH_PREFIX[] = "Ravio800_AP_";

static_assert(sizeof(RAVIO_LAUNCH_PASSPHRASE) - 1 <= sizeof(app_config_record::ap_key));

}  // namespace

void ApLaunchSsid(const char (&customer)[20], const uint8_t mac[6], char out[33]) {
  const customer_variant variant = CustomerVariantOf(customer);
  const char* prefix = DEFAULT_LAUNCH_PREFIX;
  for (const launch_prefix& row : launch_prefixes) {
    if (row.variant == variant) prefix = row.prefix;
  }
  std::snprintf(out, 33, "%s%02X%02X%02X%02X%02X%02X", prefix, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void BuildApModeLaunchRecord(app_config_record& copy, const char (&customer)[20], const uint8_t mac[6]) {
  const bool braxvelin = CustomerVariantOf(customer) == customer_variant::braxvelin;
  copy.wifi_mode = 1;
  copy.dhcp = 0;
  char ssid[33];
  ApLaunchSsid(customer, mac, ssid);
  ConfigTextSet(copy.ap_ssid, ssid);
  copy.ap_security = WPA2_SECURITY;
  std::memset(copy.ap_key, 0, sizeof copy.ap_key);
  std::memcpy(copy.ap_key, RAVIO_LAUNCH_PASSPHRASE, sizeof(RAVIO_LAUNCH_PASSPHRASE) - 1);
  copy.ap_key_length = static_cast<uint8_t>(sizeof(RAVIO_LAUNCH_PASSPHRASE) - 1);
  ConfigTextSet(copy.ip_address, AP_LAUNCH_ADDRESS);
  ConfigTextSet(copy.gateway, AP_LAUNCH_ADDRESS);
  ConfigTextSet(copy.subnet_mask, AP_LAUNCH_NETMASK);
  ConfigTextSet(copy.scon_open_type, braxvelin ? "S" : "O");
  ConfigTextSet(copy.scon_socket_type, "TSN");
  ConfigTextSet(copy.scon_remote_ip, "");
  copy.scon_data_mode = braxvelin ? 0 : 1;
  copy.scon_local_port = AP_LAUNCH_LOCAL_PORT;
  copy.scon_remote_port = 0;
  copy.ap_mode_followup = 1;
  if (braxvelin) ApplyBraxvelinHostLink(copy);
}

void ApModeLaunch() {
  PrintReply("Set AP Mode & Web Server Launch\r\n");
  app_config_record copy;
  // Without a readable store the launch starts from the live settings.
  if (dct_read_app_section(&copy, sizeof copy) != 0) copy = g_app_config;
  const bool recovery = g_app_config.mext1_values[0] == MEXT1_RECOVERY;
  if (CustomerVariantOf(g_app_config.customer) == customer_variant::vanto) {
    const uint8_t kept_mode = g_app_config.host_interface_mode;
    SetFactoryDefaults();
    if (SaveAppConfig() != CONFIG_STORE_OK) PrintError("ApModeLaunch : saving the factory defaults failed");
    if (dct_read_app_section(&copy, sizeof copy) != 0) copy = g_app_config;
    copy.host_interface_mode = kept_mode;
    PrintReply("(with Factory Default)\r\n");
  }
  // The backup is taken from the record the launch is about to change: for
  // VANTO that is the defaults just saved. Taken before them it would be
  // thrown away with the re-read copy, and the recovery would restore a
  // backup that was never written.
  if (recovery) {
    RecoveryDCT(copy, RECOVERY_TO_BACKUP);
    copy.recovery_flag = 1;
  }
  radio_mac mac{};
  wifi_get_mac_address(&mac);
  BuildApModeLaunchRecord(copy, g_app_config.customer, mac.octet);
  // The restart goes ahead either way, but a launch that was not stored is
  // not reported as done.
  if (SaveAppRecord(copy) != CONFIG_STORE_OK) {
    PrintError("ApModeLaunch : store write failed");
    KVS2w_StatusNotify(RESULT_ERROR);
  } else {
    KVS2w_StatusNotify(RESULT_OK);
  }
  SystemReboot();
}
