// Command handlers, one per row of the command table. Each takes the writable
// text after the command name (possibly empty) and returns a result code.
#pragma once

// Wi-Fi join, leave, settings, scan, WPS, Wi-Fi Direct and link check.
int KVCmd_WJOIN(char* args);
int KVCmd_WLEAVE(char* args);
int KVCmd_WSCAN(char* args);
int KVCmd_WSET2(char* args);
int KVCmd_WSET(char* args);
int KVCmd_WSEC(char* args);
int KVCmd_WNET(char* args);
int KVCmd_WSTAT(char* args);
int KVCmd_WWPS(char* args);
int KVCmd_WREG(char* args);
int KVCmd_WADNS(char* args);
int KVCmd_WANT(char* args);
int KVCmd_WBGN(char* args);
int KVCmd_WCHECK(char* args);
int KVCmd_WRFMODE(char* args);
int KVCmd_WP2P_START(char* args);
int KVCmd_WP2P_STOP(char* args);
int KVCmd_WP2P_PEERLIST(char* args);
int KVCmd_WP2P_INVITE(char* args);

// Sockets and their test options.
int KVCmd_SCON(char* args);
int KVCmd_SMGMT(char* args);
int KVCmd_SSEND(char* args);
int KVCmd_SDATA(char* args);
int KVCmd_SFORM(char* args);
int KVCmd_SOPT1(char* args);
int KVCmd_SOPT2(char* args);
int KVCmd_SDNAME(char* args);

// Management of the module itself.
int KVCmd_MPROF(char* args);
int KVCmd_MFDEF(char* args);
int KVCmd_MRESET(char* args);
int KVCmd_MMSG(char* args);
int KVCmd_MMAC(char* args);
int KVCmd_MINFO(char* args);
int KVCmd_MECHO(char* args);
int KVCmd_MHELP(char* args);
int KVCmd_MMCUPS(char* args);
int KVCmd_MWIFIPS(char* args);
int KVCmd_MTXP(char* args);
int KVCmd_MCERT(char* args);
int KVCmd_MEXT1(char* args);
int KVCmd_MCWUI(char* args);
int KVCmd_MSPI(char* args);
int KVCmd_MCUSTOM(char* args);
int KVCmd_MCSTGPIO(char* args);
int KVCmd_MAIRCMD(char* args);
int KVCmd_MEVTMSG(char* args);
int KVCmd_MEVTFORM(char* args);
int KVCmd_MEVTDELAY(char* args);

// UART settings.
int KVCmd_USET(char* args);

// Functions: ping, DNS, web server, GPIO, ADC, socket options, variants.
int KVCmd_FPING(char* args);
int KVCmd_FDNS(char* args);
int KVCmd_FWEBS(char* args);
int KVCmd_FWEBM(char* args);
int KVCmd_FOTA(char* args);
int KVCmd_FGPIO(char* args);
int KVCmd_FGETADC(char* args);
int KVCmd_FSOCK(char* args);
int KVCmd_FS2WEB(char* args);
int KVCmd_SMODE(char* args);
int KVCmd_FWEBSOPT(char* args);
int KVCmd_DRENOA(char* args);
