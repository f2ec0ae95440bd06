// The control socket of a virtual module (--control PATH): a Unix stream
// socket through which tests drive the radio, the button, input pins and ADC
// values, and ask about the radio, the pins and the module's starts.
//
// Protocol: one command per line (LF, an optional CR before it is ignored),
// one reply line per command: "OK" or "OK <text>" on success, "ERROR <why>"
// otherwise. Lines are at most 1023 bytes. Commands:
//   ap-down <ssid|bssid>        the access point(s) fall silent; a joined
//                               station loses its link
//   ap-up <ssid|bssid>          they answer again; a station that lost its
//                               link gets it back (link event, then the key
//                               handshake's end for WPA networks)
//   deauth [<ssid|bssid>]       the access point throws the station out
//   roam [<ssid|bssid>]         the station moves to another access point of
//                               its network (a BSSID names which)
//   handshake <status>          a key-handshake event with this status word
//                               (decimal or 0x hex)
//   wps-open <ssid|bssid>       the access point's WPS push-button window opens
//   button down | button up     the module's button held or released
//   button press [<ms>]         held for ms (default 300, at most 10000), then
//                               released; the reply comes after the release
//   gpio <n> <0|1>              the level board GPIO n sees from outside
//   adc <n> <value>             the value ADC input n reads (0-4095)
//   radio state                 OK <key=value ...> of the radio
//   p2p state                   OK <key=value ...> of the Wi-Fi Direct host
//   pins                        OK <pin>=<mode>:<level> ... of configured pins
//   leases                      OK <address>=<MAC> ... of the soft AP's DHCP server
//   start                       OK count=<n> cause=<power-on|software|watchdog>
//   start count                 OK <n>: starts since the process was launched
//   command-event <code> <arg>  posts a command event (code 101-107) into the
//                               firmware, as the button thread would
//   help                        OK and the command names
// An SSID is the rest of the line, spaces included; a text of the form
// xx:xx:xx:xx:xx:xx is taken as a BSSID.
#pragma once
#include <cstdint>
#include <string>

// Listens at path. A stale socket file there is replaced; any other kind of
// file is left alone and refused. The socket is made owner-only (0600).
// 0, or -1 with the reason in error.
int control_socket_start(const char* path, std::string* error);
void control_socket_stop();

// Runs one command line and returns its reply line (without the LF).
std::string control_execute(const std::string& line);

// Where "command-event" posts: the firmware registers its command queue's
// poster once the queue exists; null unregisters. Until then the command is
// refused.
using control_command_event_sink = void (*)(uint16_t code, uint16_t argument);
void control_socket_set_command_event_sink(control_command_event_sink sink);
