// The air command: command lines over UDP or TCP from peers on the subnet of
// the module's active interface. The daemon thread "RavioAirCommandTask"
// receives a packet (a fixed prefix, then lines each ended by CR), hands the
// text to the main loop as command event 106, and sends back what the lines
// printed.
//
// Each packet's text and reply live in blocks that the daemon and the queued
// event share, so the blocks stay while either still needs them; the event
// carries the packet's sequence number, so every packet's lines run once,
// even when the daemon gave up waiting for them and took the next packet.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr char AIR_COMMAND_PREFIX[] = "Gfrmp411RrbUrt:";
constexpr size_t AIR_COMMAND_PREFIX_LENGTH = sizeof AIR_COMMAND_PREFIX - 1;
constexpr size_t AIR_COMMAND_BLOCK_SIZE = 1460;  // text with its NUL; reply with its NUL
// The longest packet whose text fits its block.
constexpr size_t AIR_COMMAND_PACKET_MAX = AIR_COMMAND_PREFIX_LENGTH + AIR_COMMAND_BLOCK_SIZE - 1;
constexpr uint32_t AIR_COMMAND_WAIT_MS = 10000;  // for the main loop to run a packet's lines
constexpr uint8_t AIR_COMMAND_THREAD_PRIORITY = 9;
constexpr uint32_t AIR_COMMAND_THREAD_STACK = 4096;
// The AP-mode follow-up's daemon.
constexpr uint16_t AIR_COMMAND_AP_MODE_PORT = 50001;

// Starts "RavioAirCommandTask" unless a daemon is alive.
void StartAirCmdDaemon();
// Thread entry.
void AirCmdDaemonProcess(uint32_t unused);
// Command event 106 on the application thread: runs the lines of the packet
// with this sequence number, output captured; a packet already run or
// unknown is ignored.
void RunAirCommand(uint16_t sequence);
// True while RunAirCommand feeds lines to the line collector: the line being
// run came over the network.
bool AirCommandLineRunning();
// True from StartAirCmdDaemon until the daemon thread ends.
bool AirCmdDaemonAlive();

// Start-up: a stored open type with "S" in its first or second character
// starts the daemon.
void StartStoredAirCommand();
// AP-mode follow-up: TCP on AIR_COMMAND_AP_MODE_PORT, set in RAM only.
void StartApModeAirCommand();

// The subnet check: the sender must share the interface's network.
bool AirCommandPeerInSubnet(uint32_t peer, uint32_t interface_address, uint32_t netmask);
// A packet's text, when the packet is acceptable: the prefix, a text that
// fits its block, and CR as the last byte. Null otherwise.
const uint8_t* AirCommandText(const uint8_t* packet, size_t length, size_t* text_length);
