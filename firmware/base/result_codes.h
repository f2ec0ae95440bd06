// Result codes that command handlers return and event codes that announce
// connections, links and failures; the status printer turns both into text.
#pragma once

enum result_code : int {
  RESULT_OK = 0,
  RESULT_ERROR = 1,
  RESULT_INVALID_INPUT = 2,
  RESULT_INVALID_SCID = 3,
  RESULT_WIFI_STATUS = 4,
  RESULT_MODE_STATUS = 5,
};

enum event_code : int {
  EVENT_CONNECT = 6,
  EVENT_DISCONNECT = 7,
  EVENT_LINK_UP = 8,
  EVENT_LINK_DOWN = 9,
  EVENT_RESET = 10,
  EVENT_TCP_SEND_ERROR = 11,
  EVENT_P2P_FAIL = 12,
  EVENT_LISTEN = 13,
  // Has no text of its own; printing it is a diagnostic.
  EVENT_NO_TEXT = 14,
};
