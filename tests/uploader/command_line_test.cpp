/*
 * Calls the uploader's entry point inside the test process and checks its printed text, its exit
 * status and the terminal settings it leaves behind. The fixture points RAVIO_PORTS at a temporary
 * folder, in which tests plant COM links to a plain file, to nothing or to a pseudo-terminal. Its
 * run() turns a list of arguments into argv and captures the output. The link and serial functions
 * are also called directly, and a last test without the fixture checks how the ports folder is
 * chosen.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/com_port.h"
#include "scripted_link.h"
#include "uploader/uploader_main.h"

namespace {

const std::string kUsage =
    "Usage : Ravio800_Firmware_Upload [COM] [Mode:1,2,3] [File]\r\n"
    "        Ravio800_Firmware_Upload COM3 1 ravio800-fw.bin\r\n"
    "        Ravio800_Firmware_Upload COM3 2 ravio800-dct.bin\r\n"
    "        Ravio800_Firmware_Upload COM3 3 dummy\r\n";

// A ports folder of the test's own.
class PortsFolder : public ::testing::Test {
 protected:
  // The folder starts empty, so a COM number has no port until the test links one.
  void SetUp() override {
    char pattern[] = "/tmp/uploader-ports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("RAVIO_PORTS", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  struct run_result {
    int status;
    std::string text;
  };
  // Takes the arguments by value because argv needs writable text. The program name is inserted
  // before any pointer is taken, as a later insert could move the strings. The closing null is not
  // counted in argc.
  run_result run(std::vector<std::string> args) {
    args.insert(args.begin(), "Ravio800_Firmware_Upload");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    captured_output out;
    int status = uploader_main(static_cast<int>(args.size()), argv.data(), out.file());
    return {status, out.text()};
  }
  std::string dir_;
};

TEST_F(PortsFolder, RefusedArgumentsPrintTheirTextBeforeAnyPortIsOpened) {
  const std::string first = "Error : First Parameter (ex COM6)\r\n";
  const std::string second = "Error : Second Parameter (1:APP_Upload,2:DCT_Upload,3:Check_Program_mode)\r\n";
  struct row {
    std::vector<std::string> args;
    std::string printed;
  };
  // A wrong number of arguments, or mode "0", prints the usage alone. A bad port name or any other
  // bad mode prints its own error first. The mode is compared as text, so "01" is refused although
  // its value is 1, and the port prefix must be in capitals.
  for (const row& r : {row{{}, kUsage}, row{{"COM6", "1"}, kUsage}, row{{"COM6", "0", "a.dct"}, kUsage},
                       row{{"COM6", "1", "a.bin", "b.bin"}, kUsage}, row{{"com6", "1", "a.bin"}, first + kUsage},
                       row{{"CO6", "2", "a.bin"}, first + kUsage}, row{{"COM6", "01", "a.bin"}, second + kUsage},
                       row{{"COM6", "4", "a.bin"}, second + kUsage}, row{{"COM6", "", "a.bin"}, second + kUsage}}) {
    run_result result = run(r.args);
    EXPECT_EQ(result.text, r.printed) << testing::PrintToString(r.args);
    EXPECT_NE(result.status, 0) << testing::PrintToString(r.args);
  }
}

TEST_F(PortsFolder, AMissingPortFailsAsWindowsReportsIt) {
  // "COM" and "COMx" pass the parameter check and fail only on opening, after the version line is
  // printed. A number too large for an int must end the same way and not wrap round to some other
  // port.
  for (const char* port : {"COM6", "COM", "COMx", "COM99999999999999"}) {
    run_result result = run({port, "2", "a.dct"});
    EXPECT_EQ(result.text, "1.0.0.0\r\nSerial Open Error 2Error : Serial Open \r\n") << port;
    EXPECT_NE(result.status, 0);
  }
}

// The link resolves and the file can be opened, but a plain file has no terminal settings, so the
// failure comes one step later than for a missing port and prints a different text.
TEST_F(PortsFolder, APortThatIsNoSerialDeviceIsAParameterError) {
  std::string plain = dir_ + "/plain";
  FILE* f = std::fopen(plain.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(symlink(plain.c_str(), (dir_ + "/COM4").c_str()), 0);
  run_result result = run({"COM4", "3", "dummy"});
  EXPECT_EQ(result.text, "1.0.0.0\r\nSerial Param Error\r\nError : Serial Open \r\n");
  EXPECT_NE(result.status, 0);
}

TEST_F(PortsFolder, ComNumbersResolveThroughLinksAndOpenRaw) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string device = ttyname(slave);
  ASSERT_EQ(symlink(device.c_str(), (dir_ + "/COM3").c_str()), 0);

  // Starts at -1 so that the 0 below proves the function writes the value on success too.
  int error = -1;
  // The result is the final device path with every link followed, so it is compared with the
  // canonical form of the pty's name.
  EXPECT_EQ(resolve_com_port(3, &error), std::filesystem::canonical(device).string());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(resolve_com_port(5, &error), "");
  EXPECT_EQ(error, 2);
  // A link whose device went away is a missing port too.
  ASSERT_EQ(symlink((dir_ + "/gone").c_str(), (dir_ + "/COM8").c_str()), 0);
  EXPECT_EQ(resolve_com_port(8, &error), "");
  EXPECT_EQ(error, 2);

  // A pty starts cooked; the port must come out raw at 115200 8N1.
  int fd = open_raw_serial(resolve_com_port(3, &error), 115200);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
  close(fd);
  // A rate without a matching termios speed is refused with -1, even though the device itself can
  // be opened.
  EXPECT_EQ(open_raw_serial(device, 12345), -1);
  close(slave);
  close(master);
}

// The uploader sets only what a raw 115200 8N1 transfer needs: the port's
// flow control, hardware and XON/XOFF in either direction, stays as the user
// set it up, whether on or off.
TEST_F(PortsFolder, UploaderKeepsThePortsFlowControl) {
  struct flow_case {
    const char* name;
    tcflag_t cflag;
    tcflag_t iflag;
  };
  const flow_case cases[] = {
      {"all flow control on", CRTSCTS, IXON | IXOFF | IXANY},
      {"XON/XOFF on output only", 0, IXON},
      {"RTS/CTS only", CRTSCTS, 0},
      {"none", 0, 0},
  };
  for (const flow_case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    // Clears the flow control bits before setting the case's own, so the pty's defaults cannot
    // leak into the comparison. The same is done for the input flags.
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CRTSCTS)) | c.cflag;
    before.c_iflag = (before.c_iflag & ~static_cast<tcflag_t>(IXON | IXOFF | IXANY)) | c.iflag;
    // Starts at a different speed, so that 115200 afterwards can only come from the uploader.
    cfsetspeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    const std::string link = dir_ + "/COM7";
    // Every case uses the same COM7, and symlink fails if the name is taken, so the previous
    // case's link has to go first.
    unlink(link.c_str());
    ASSERT_EQ(symlink(ttyname(slave), link.c_str()), 0);
    // The program-mode prompt, waiting already, ends the run at once.
    const std::string prompt(12, 'C');
    ASSERT_EQ(write(master, prompt.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));

    run_result result = run({"COM7", "3", "dummy"});
    EXPECT_EQ(result.status, 0) << result.text;
    termios after{};
    // The settings belong to the terminal, not to one descriptor, so the test's own slave end
    // shows what the uploader set through its own. Holding it open also keeps them in place after
    // the uploader closes the port.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    // Compares the masked bits with the case's exact value, so flow control that was switched on
    // is caught as well as flow control that was lost.
    EXPECT_EQ(after.c_cflag & CRTSCTS, c.cflag);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), c.iflag);
    // Raw otherwise: nothing is translated or echoed.
    EXPECT_EQ(after.c_iflag & ICRNL, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B115200));
    close(slave);
    close(master);
  }
}

// RAVIO_PORTS is used as it stands when set, with nothing added. Only without it does the folder
// come from HOME, with .ravio/ports appended.
TEST(ComPortsFolder, ComesFromTheEnvironmentElseTheHomeFolder) {
  setenv("RAVIO_PORTS", "/somewhere/ports", 1);
  EXPECT_EQ(com_ports_folder(), "/somewhere/ports");
  unsetenv("RAVIO_PORTS");
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(com_ports_folder(), "/home/tester/.ravio/ports");
}

}  // namespace
