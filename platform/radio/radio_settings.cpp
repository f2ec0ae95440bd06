// The radio's own settings: recorded as the chip would keep them until it
// restarts, and readable back for the firmware's queries and the tests.
#include <sys/random.h>

#include <cstring>

#include "platform/radio/radio_internal.h"

namespace {

// Runs body on the state under the lock; the radio must have started.
template <typename Body>
int with_radio(Body body) {
  // The lock is held until body returns. The mutex is not recursive, so a body must not call
  // another function that takes it, such as the ones below.
  radio_state& r = radio();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.started) return RADIO_ERROR;
  return body(r);
}

// Copies bytes instead of casting, since the caller's buffer may be unaligned. Longer buffers are
// accepted and only the first 4 bytes count; on false, value is untouched.
bool read_u32(const void* buffer, uint32_t length, uint32_t* value) {
  if (buffer == nullptr || length < 4) return false;
  std::memcpy(value, buffer, 4);
  return true;
}

bool write_u32(void* buffer, uint32_t length, uint32_t value) {
  if (buffer == nullptr || length < 4) return false;
  std::memcpy(buffer, &value, 4);
  return true;
}

}  // namespace

int wifi_management_init(uint32_t country, void* /*packet_pool*/) {
  return with_radio([&](radio_state& r) -> int {
    r.country = country;
    return RADIO_SUCCESS;
  });
}

int wifi_get_mac_address(radio_mac* mac) {
  if (mac == nullptr) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    *mac = r.mac;
    return RADIO_SUCCESS;
  });
}

// The low bit of the first octet marks a multicast address: one starting 01 is refused, one
// starting 02 is stored.
int wifi_set_mac_address(const radio_mac* mac) {
  // Multicast addresses cannot be a station's own.
  if (mac == nullptr || (mac->octet[0] & 1) != 0) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    r.mac = *mac;
    return RADIO_SUCCESS;
  });
}

int wifi_get_rssi(int32_t* rssi) {
  if (rssi == nullptr) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    // Both conditions matter: a negative joined_ap must never index aps, and an access point may
    // be recorded while the link is down. The caller then reads 0 along with the error; if the
    // radio is not started, the output is left as it was.
    if (r.joined_ap < 0 || !r.link_up) {
      *rssi = 0;
      return RADIO_NOT_JOINED;
    }
    *rssi = r.air.aps[r.joined_ap].rssi;
    return RADIO_SUCCESS;
  });
}

int wifi_get_tx_power(uint8_t* dbm) {
  if (dbm == nullptr) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    *dbm = r.tx_power_dbm;
    return RADIO_SUCCESS;
  });
}

int wiced_wifi_set_tx_power(uint8_t dbm) {
  if (dbm > 31) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    r.tx_power_dbm = dbm;
    return RADIO_SUCCESS;
  });
}

int wifi_select_antenna(uint8_t antenna) {
  // 2 is refused although it lies between accepted values, so this cannot become a plain range
  // check.
  if (antenna != 0 && antenna != 1 && antenna != 3) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    r.antenna = antenna;
    return RADIO_SUCCESS;
  });
}

int wifi_set_interference_mode(int mode) {
  if (mode < 0 || mode > 4) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    r.interference_mode = mode;
    return RADIO_SUCCESS;
  });
}

int wwd_wifi_get_interference_mode(int* mode) {
  if (mode == nullptr) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    *mode = r.interference_mode;
    return RADIO_SUCCESS;
  });
}

int wiced_wifi_enable_powersave() {
  return with_radio([&](radio_state& r) -> int {
    r.powersave_mode = 1;
    // Clears a delay left by the throughput variant, so mode 1 is always stored with delay 0.
    r.powersave_delay_ms = 0;
    return RADIO_SUCCESS;
  });
}

int wiced_wifi_enable_powersave_with_throughput(uint8_t return_to_sleep_delay_ms) {
  // Accepts 0 to 100 in steps of 10: 50 passes, 55 and 110 are refused. A delay of 0 is valid and
  // still selects mode 2, not mode 1.
  if (return_to_sleep_delay_ms > 100 || return_to_sleep_delay_ms % 10 != 0) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    r.powersave_mode = 2;
    r.powersave_delay_ms = return_to_sleep_delay_ms;
    return RADIO_SUCCESS;
  });
}

int wiced_wifi_disable_powersave() {
  return with_radio([&](radio_state& r) -> int {
    r.powersave_mode = 0;
    r.powersave_delay_ms = 0;
    return RADIO_SUCCESS;
  });
}

// Uses no radio state, so it takes no lock and also works before the radio has started.
int wifi_get_random(void* buffer, uint16_t length) {
  if (buffer == nullptr) return RADIO_BAD_ARGUMENT;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    // getrandom may return fewer bytes than asked, so the loop continues behind those already
    // written. Length 0 succeeds without a call; after an error the buffer may be partly filled.
    ssize_t n = getrandom(out + done, length - done, 0);
    if (n <= 0) return RADIO_ERROR;
    done += static_cast<size_t>(n);
  }
  return RADIO_SUCCESS;
}

int wifi_send_ioctl(uint8_t interface, uint32_t command, bool set, void* buffer, uint32_t length) {
  // The interface is only validated: station and soft AP read and write the same stored values.
  if (interface != RADIO_INTERFACE_STATION && interface != RADIO_INTERFACE_SOFTAP) return RADIO_BAD_ARGUMENT;
  return with_radio([&](radio_state& r) -> int {
    uint32_t value = 0;
    switch (command) {
      case RADIO_IOCTL_GET_TX_ANTENNA:
      case RADIO_IOCTL_GET_RX_ANTENNA:
        // Both antenna queries return the one stored setting as a single byte, so a 1-byte buffer
        // is enough here, while the G mode needs 4.
        if (set) return RADIO_UNSUPPORTED;
        if (buffer == nullptr || length < 1) return RADIO_BAD_ARGUMENT;
        static_cast<uint8_t*>(buffer)[0] = r.antenna;
        return RADIO_SUCCESS;
      case RADIO_IOCTL_SET_G_MODE:
        if (!set) return write_u32(buffer, length, r.g_mode) ? RADIO_SUCCESS : RADIO_BAD_ARGUMENT;
        // The value is checked before it is stored, so a short buffer or a value such as 2 leaves
        // the old mode in place.
        if (!read_u32(buffer, length, &value) || value > 1) return RADIO_BAD_ARGUMENT;
        r.g_mode = value;
        return RADIO_SUCCESS;
      default: return RADIO_UNSUPPORTED;
    }
  });
}

int wifi_send_iovar(uint8_t interface, const char* name, bool set, void* buffer, uint32_t length) {
  if (interface != RADIO_INTERFACE_STATION && interface != RADIO_INTERFACE_SOFTAP) return RADIO_BAD_ARGUMENT;
  // Checked before the radio's state: an unknown name gives RADIO_UNSUPPORTED even when the radio
  // is stopped, whereas an unknown ioctl command then gives RADIO_ERROR.
  if (name == nullptr || std::strcmp(name, "nmode") != 0) return RADIO_UNSUPPORTED;
  return with_radio([&](radio_state& r) -> int {
    uint32_t value = 0;
    if (!set) return write_u32(buffer, length, r.n_mode) ? RADIO_SUCCESS : RADIO_BAD_ARGUMENT;
    if (!read_u32(buffer, length, &value) || value > 1) return RADIO_BAD_ARGUMENT;
    r.n_mode = value;
    return RADIO_SUCCESS;
  });
}
