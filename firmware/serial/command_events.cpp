#include "firmware/serial/command_events.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "firmware/app/air_command.h"
#include "firmware/app/ap_mode_launch.h"
#include "firmware/commands/at_commands.h"
#include "firmware/serial/messages.h"
#include "firmware/sockets/socket_table.h"
#include "firmware/wifi/wifi_link.h"
#include "platform/bootloader/bootloader_api.h"
#include "platform/system/control_socket.h"
#include "platform/rtos/kit_rtos.h"
#include "platform/system/system.h"

namespace {

rtos_queue_t command_queue;
std::atomic<bool> command_queue_ready{false};

constexpr uint32_t REBOOT_SETTLE_MS = 500;
// An off-thread restart request is repeated in case the queue was full.
constexpr uint32_t REBOOT_REQUEST_RETRY_MS = 1000;

rtos_timed_event_t recovery_timer;
std::atomic<bool> recovery_timer_registered{false};

void ReportP2pFailureAndReboot(uint16_t argument) {
  if (argument == 1) KVS2w_StatusNotify(EVENT_P2P_FAIL);
  SystemReboot();
}

struct command_event_row {
  uint16_t code;
  void (*action)(uint16_t argument);  // null: its work is not in this firmware yet
};

// The events other threads hand to the application thread.
const command_event_row command_event_table[] = {
    {CMD_EVENT_LINK_UP, OnLinkUpEvent},
    {CMD_EVENT_LINK_DOWN, [](uint16_t) { wifi_link_down_callback(); }},
    {CMD_EVENT_OPEN_STORED_SOCKET, AutoOpenStoredSocket},
    {CMD_EVENT_SOCKET_TIMER, SocketTimerCheck},
    {CMD_EVENT_SYSTEM, SystemEventHandler},
    {CMD_EVENT_AIR_COMMAND, RunAirCommand},
    {CMD_EVENT_REBOOT, ReportP2pFailureAndReboot},
};

// Copies one field between the live record and the backup, which name
// their fields alike; the backup is packed, so it is reached by offset.
void CopyRecoveryField(void* live, uint8_t* backup, size_t size, int direction) {
  if (direction == RECOVERY_TO_BACKUP) {
    std::memcpy(backup, live, size);
  } else {
    std::memcpy(live, backup, size);
  }
}

std::atomic<std::thread::id> application_thread_id{};

int RecoveryTimerEvent(void* arg) { return RecoveryTimerExpired(arg); }

}  // namespace

void CommandQueueInit() {
  if (command_queue_ready.load()) return;
  if (rtos_queue_init(&command_queue, "Command queue", sizeof(command_event), COMMAND_QUEUE_LENGTH) ==
      RTOS_SUCCESS) {
    command_queue_ready.store(true);
    // The virtual module's control socket posts here in place of the button.
    control_socket_set_command_event_sink(PostCommandEvent);
  }
}

void PostCommandEvent(uint16_t code, uint16_t argument) {
  if (!command_queue_ready.load()) return;
  // The periodic events must not pile up behind a busy main loop.
  if ((code == CMD_EVENT_OPEN_STORED_SOCKET || code == CMD_EVENT_SOCKET_TIMER) &&
      rtos_queue_is_empty(&command_queue) != 0) {
    return;
  }
  const command_event event{code, argument};
  rtos_queue_push(&command_queue, &event, RTOS_NO_WAIT);
}

int TakeCommandEvent(command_event* event, uint32_t timeout_ms) {
  if (!command_queue_ready.load()) return RTOS_ERROR;
  return rtos_queue_pop(&command_queue, event, timeout_ms);
}

void RunCommandEvent(const command_event& event) {
  for (const auto& row : command_event_table) {
    if (row.code == event.code) {
      if (row.action != nullptr) row.action(event.argument);
      return;
    }
  }
}

void DrainCommandQueue() {
  command_event event{};
  while (TakeCommandEvent(&event, 1) == 0) RunCommandEvent(event);
}

void SystemEventHandler(uint16_t argument) {
  switch (argument) {
    case SYSTEM_EVENT_AP_MODE_LAUNCH:
      ApModeLaunch();
      break;
    case SYSTEM_EVENT_OTA_MODE:
      PrintReply("Set OTA Mode\r\n");
      bootloader_start_ota();
      break;
    case SYSTEM_EVENT_FACTORY_DEFAULT: {
      PrintReply("Set Factory Default\r\n");
      char argument_text[] = "FR";
      // Returns only when the reset could not be saved.
      KVS2w_StatusNotify(KVCmd_MFDEF(argument_text));
      break;
    }
    default:
      PrintReply("Error\r\n");
      break;
  }
}

void SystemReboot() {
  if (!IsApplicationThread()) {
    // The clean-up below runs command handlers, which belong to the
    // application thread alone.
    for (;;) {
      RequestSystemReboot();
      rtos_delay_ms(REBOOT_REQUEST_RETRY_MS);
    }
  }
  char close_all[] = "ALL";
  KVCmd_SMGMT(close_all);
  char no_argument[] = "";
  KVCmd_WLEAVE(no_argument);
  rtos_delay_ms(REBOOT_SETTLE_MS);
  platform_reset(RESET_CAUSE_SOFTWARE);
}

void MarkApplicationThread() { application_thread_id.store(std::this_thread::get_id()); }

bool IsApplicationThread() { return application_thread_id.load() == std::this_thread::get_id(); }

void RequestSystemReboot() { PostCommandEvent(CMD_EVENT_REBOOT, 0); }

void RecoveryDCT(app_config_record& r, int direction) {
  PrintError("RecoveryDCT Start (%d)", direction);
  uint8_t* const backup = reinterpret_cast<uint8_t*>(&r.recovery_backup);
#define RAVIO_RECOVERY_PAIR(field)                                                  \
  static_assert(sizeof(r.field) == sizeof(recovery_backup_block::field));         \
  CopyRecoveryField(&r.field, backup + offsetof(recovery_backup_block, field), sizeof(r.field), direction)
  RAVIO_RECOVERY_PAIR(wifi_mode);
  RAVIO_RECOVERY_PAIR(dhcp);
  RAVIO_RECOVERY_PAIR(ap_ssid);
  RAVIO_RECOVERY_PAIR(ap_security);
  RAVIO_RECOVERY_PAIR(ap_key_length);
  RAVIO_RECOVERY_PAIR(ap_key);
  RAVIO_RECOVERY_PAIR(ip_address);
  RAVIO_RECOVERY_PAIR(subnet_mask);
  RAVIO_RECOVERY_PAIR(gateway);
  RAVIO_RECOVERY_PAIR(scon_open_type);
  RAVIO_RECOVERY_PAIR(scon_socket_type);
  RAVIO_RECOVERY_PAIR(scon_remote_ip);
  RAVIO_RECOVERY_PAIR(scon_data_mode);
  RAVIO_RECOVERY_PAIR(scon_local_port);
  RAVIO_RECOVERY_PAIR(scon_remote_port);
#undef RAVIO_RECOVERY_PAIR
}

int StartRecoveryTimer(uint32_t period_ms) {
  if (recovery_timer_registered.exchange(true)) return RTOS_SUCCESS;
  const int result = wiced_rtos_register_timed_event(&recovery_timer, &WICED_NETWORKING_WORKER_THREAD,
                                                     RecoveryTimerEvent, period_ms, nullptr);
  if (result != RTOS_SUCCESS) recovery_timer_registered.store(false);
  return result;
}

int RecoveryTimerExpired(void*) {
  if (recovery_timer_registered.exchange(false)) rtos_timed_event_deregister(&recovery_timer);
  int saved;
  {
    record_guard hold;
    RecoveryDCT(g_app_config, RECOVERY_FROM_BACKUP);
    // A restored backup from a damaged image must not carry texts without
    // their end into the live record.
    SanitizeConfigRecord(g_app_config);
    g_app_config.recovery_flag = 0;
    saved = SaveAppConfig();
  }
  if (saved != CONFIG_STORE_OK) PrintError("RecoveryTimerExpired : saving the restored settings failed");
  // This runs on the networking worker: the restart is the application
  // thread's to do.
  RequestSystemReboot();
  return 0;
}
