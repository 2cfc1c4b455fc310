/*
 * Checks the pattern parser and the exit status directly, and the rest by running the built
 * program as a separate process. For those runs the fixture lays out a host as a directory tree: a
 * host.conf with the login, port and thumbprint, and a datastore holding the disk. A run is judged
 * by its exact output, its error line and its status. Where sectors were written, qemu-img turns
 * the image back into raw bytes for comparison. The host's tree is removed after each test, so no
 * test sees the disks of another.
 */
#include "vdiskclean/vdiskclean.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/testing/run-program.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/system.h"

namespace {

namespace fs = std::filesystem;
// The program counts in sectors while qemu-img takes bytes: 1500 sectors are 768000 bytes.
constexpr std::uint64_t kSector = 512;

// Set up during static initialisation, ahead of the first test and its fixture.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("vdiskclean_tests");

// A pattern it cannot read is refused, never written as some other byte.
TEST(VdiskcleanPattern, ReadsDecimalOrHexadecimalAndRefusesTheRest) {
  const struct {
    const char* text;
    int value;  // -1: refused
  } cases[] = {
      {"255", 255},  {"0", 0},        {"007", 7},     {"+7", 7},         {"0xFF", 255}, {"0x5a", 0x5A}, {"0X0a", 10},
      {"12abc", -1}, {"abc", -1},      {"", -1},       {"-0", -1},        {"256", -1},   {"-1", -1},     {"0x100", -1},
      {"0x", -1},    {"0x5g", -1},     {"+", -1},      {" 5", -1},        {"-abc", -1},  {"254.9", -1},
      {"99999999999", -1},
  };
  // The table has both edges of the range in each base: 255 and 0xFF pass, 256 and 0x100 do not.
  // "99999999999" would not fit 32 bits, but is refused at its third digit, when the value is 999.
  for (const auto& c : cases) {
    const auto got = vdiskclean::ParsePattern(c.text);
    if (c.value < 0) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      // An assertion that ends the test, because the next line reads the value and an empty
      // optional has none.
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.value) << c.text;
    }
  }
}

// 0x80004005 ends in the byte 05, which passes through. 0x8000FFFF ends in FF, so its 255 is its
// own low byte and not the replacement used for 0.
TEST(VdiskcleanExitStatus, NoFailureExitsZero) {
  EXPECT_EQ(vdiskclean::ExitStatus(0), 0);
  EXPECT_EQ(vdiskclean::ExitStatus(static_cast<std::int32_t>(0x80004005u)), 5);
  EXPECT_EQ(vdiskclean::ExitStatus(static_cast<std::int32_t>(0x8000FFFFu)), 255);
  EXPECT_EQ(vdiskclean::ExitStatus(0x2000), 255);  // low byte 0 must not read as success
}

// A host of the stand-in library with its datastore, and disks made by qemu-img.
class VdiskcleanRun : public ::testing::Test {
 protected:
  // The directory names are the ones Args uses: "esx1" is the server, and "[ds1] vm1/disk.vmdk"
  // lies in datastores/ds1/vm1. The login and thumbprint in host.conf match Args too, so a plain
  // run connects.
  void SetUp() override {
    m_host = platform::MachineRoot() / "vdisk-hosts" / "esx1";
    m_store = m_host / "datastores" / "ds1";
    fs::create_directories(m_store / "vm1");
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(m_host / "host.conf") << "user=root\npassword=s3cret\nthumbprint=AA:BB\nport=902\n";
  }
  void TearDown() override { fs::remove_all(m_host); }

  // Replaces the whole file, so each text has to repeat the login lines it still needs.
  void HostConf(const std::string& text) { std::ofstream(m_host / "host.conf") << text; }

  // Makes a disk of the given number of sectors under the one path Args names by default. Some
  // subformats keep their data in further files beside disk.vmdk.
  fs::path Disk(const std::string& subformat, std::uint64_t sectors) {
    const fs::path path = m_store / "vm1" / "disk.vmdk";
    const auto run = ob_test::RunProgram("/usr/bin/qemu-img", {"create", "-q", "-f", "vmdk", "-o",
                                                                "subformat=" + subformat, path.string(),
                                                                std::to_string(sectors * kSector)});
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
  }

  // The disk's contents as a guest would see them, whatever the subformat. The raw file is deleted
  // once it is read.
  std::string Raw(const fs::path& image) {
    const fs::path raw = m_host / "check.raw";
    const auto run = ob_test::RunProgram("/usr/bin/qemu-img",
                                         {"convert", "-f", "vmdk", "-O", "raw", image.string(), raw.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(raw, std::ios::binary);
    // Stream buffer iterators do not skip whitespace. Formatted reading would drop bytes such as
    // 0x09, which one of the tests writes.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(raw);
    return bytes;
  }

  // The options of a run against the test host; the disk is the last two.
  static std::vector<std::string> Args(std::vector<std::string> extra, const std::string& disk = "[ds1] vm1/disk.vmdk") {
    // The password's value stands at index 5, which the standard input test replaces by number, so
    // the order here matters.
    std::vector<std::string> args = {"-s", "esx1", "-u", "root", "-p", "s3cret", "-m", "AA:BB",
                                     "-v", "[ds1] vm1/vm1.vmx", "-d", disk};
    // Appended behind the fixed options, so an extra "-s" is a second one and brings out the
    // parser's complaint about repetition.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  fs::path m_host;
  fs::path m_store;
};

// Each case ends in ReadOptions. The exact comparison of stdout proves it, since Clean would first
// print "Initializing...".
TEST_F(VdiskcleanRun, HelpAndOptionErrorsEndBeforeAnythingIsConnected) {
  const std::string help =
      "Allowed options:\n"
      "  -? [ --help ]               print this message\n"
      "  -s [ --server ] arg         ESX or VirtualCenter server name\n"
      "  -o [ --port ] arg           port (default 902)\n"
      "  -u [ --user ] arg           user name\n"
      "  -m [ --thumbprint ] arg     ssl thumbprint\n"
      "  -p [ --password ] arg       password\n"
      "  -v [ --vm ] arg             path to virtual machine\n"
      "  -d [ --disk ] arg           path to virtual disk .vmdk file\n"
      "  -t [ --pattern ] arg (=255) pattern to write to disk (0-255)\n"
      "\n";
  // "-?" with an unknown option gives the error and not the help, because parsing fails before
  // help is looked at. An empty pattern counts as missing, while an unreadable one is invalid.
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, help, ""},
      {{"-?", "-s", "x", "--bogus"}, "", "ERROR: unrecognised option '--bogus'\n"},
      {{"-?", "-s", "x"}, help, ""},
      {{}, "Required option is missing: --disk", ""},
      {{"-d", "x", "-p", "y", "-s", "z", "-m", "t", "-v", "v"}, "Required option is missing: --user", ""},
      {{"-d", "x", "-p", "y", "-s", "z", "-m", "t", "-v", "v", "-u", "u", "-t", ""},
       "Required option is missing: --pattern", ""},
      {Args({"-t", "256"}), "", "ERROR: Invalid option value: pattern\n"},
      {Args({"-t", "-1"}), "", "ERROR: Invalid option value: pattern\n"},
      {Args({"-t", "abc"}), "", "ERROR: Invalid option value: pattern\n"},
      {Args({"-t", "12abc"}), "", "ERROR: Invalid option value: pattern\n"},
      {Args({"-t", "0x5g"}), "", "ERROR: Invalid option value: pattern\n"},
      {Args({"-o", "abc"}), "", "ERROR: the argument ('abc') for option '--port' is invalid\n"},
      {Args({"-s", "again"}), "", "ERROR: option '--server' cannot be specified more than once\n"},
  };
  for (const auto& c : cases) {
    const auto run = ob_test::RunProgram(VDISKCLEAN, c.args);
    EXPECT_EQ(run.status, 1) << c.args.size();
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Builds the expected stdout up to the last progress line; callers add the closing text. The
// percentage comes from the start of a step, so 1024 of 1500 shows 68%. Without steps nothing is
// divided, which lets a capacity of 0 through.
std::string Progress(std::vector<std::pair<std::uint64_t, std::uint64_t>> steps, std::uint64_t capacity,
                     const std::string& pattern, const std::string& byte) {
  std::string out = "Initializing...\nConnecting...\nOpening disk...\nGetting disk info...\nTotal sectors: " +
                    std::to_string(capacity) + "\nFilling with pattern: " + pattern + " (byte 0x" + byte + ")\n";
  for (const auto& [from, to] : steps)
    out += "Sectors from " + std::to_string(from) + " to " + std::to_string(to) + " have been written (" +
           std::to_string(from * 100 / capacity) + "% from total)\r";
  return out;
}

// The whole disk is written with the pattern, flat and sparse, with the Part's
// progress lines; qemu-img reads back every byte.
TEST_F(VdiskcleanRun, FillsTheWholeDiskWithThePattern) {
  // The sizes cover the ways a loop can end: 1500 and 3000 leave a short last step of 476 and 952
  // sectors, 2048 ends exactly on a step and must not add an empty one, and 1024 is a single step.
  const struct {
    const char* subformat;
    std::uint64_t sectors;
    const char* pattern;
    char byte;
    const char* shown;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  } cases[] = {
      {"monolithicFlat", 1500, "007", 7, "07", {{0, 1024}, {1024, 1500}}},
      {"monolithicSparse", 2048, "0", 0, "00", {{0, 1024}, {1024, 2048}}},
      {"monolithicSparse", 1024, nullptr, '\xFF', "FF", {{0, 1024}}},
      {"twoGbMaxExtentFlat", 3000, "255", '\xFF', "FF", {{0, 1024}, {1024, 2048}, {2048, 3000}}},
      {"monolithicFlat", 1024, "0x5a", 0x5A, "5A", {{0, 1024}}},
  };
  for (const auto& c : cases) {
    const fs::path disk = Disk(c.subformat, c.sectors);
    // A null pattern leaves the option out, so that case tests the default of 255.
    const auto run = ob_test::RunProgram(VDISKCLEAN, c.pattern ? Args({"--pattern", c.pattern}) : Args({}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, Progress(c.steps, c.sectors, c.pattern ? c.pattern : "255", c.shown) + "\n100%\nDone.\n");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both images, hundreds of
    // kilobytes, on a mismatch.
    EXPECT_TRUE(Raw(disk) == std::string(c.sectors * kSector, c.byte)) << c.subformat;
    // Clears the extent files as well as the descriptor, so the next subformat starts in an empty
    // directory.
    fs::remove_all(m_store / "vm1");
    fs::create_directories(m_store / "vm1");
  }
}

TEST_F(VdiskcleanRun, AnEmptyDiskWritesNothing) {
  // The descriptor is written by hand, with a single extent of 0 sectors.
  std::ofstream(m_store / "vm1" / "disk.vmdk")
      << "# Disk DescriptorFile\nparentCID=ffffffff\ncreateType=\"monolithicFlat\"\nRW 0 FLAT \"disk-flat.vmdk\" 0\n";
  // Opening the stream is enough to create the extent file with no bytes in it.
  std::ofstream(m_store / "vm1" / "disk-flat.vmdk");
  const auto run = ob_test::RunProgram(VDISKCLEAN, Args({}));
  EXPECT_EQ(run.status, 0) << run.err;
  // No progress line appears, yet the closing text does: an empty disk is a finished run.
  EXPECT_EQ(run.out, Progress({}, 0, "255", "FF") + "\n100%\nDone.\n");
}

// Failures of the library's calls: the steps written so far stay, the error line
// carries the library's text, and the status is the low byte of its value.
TEST_F(VdiskcleanRun, LibraryFailuresEndWithTheirTextAndCode) {
  // One disk serves all cases. Its 3000 sectors need three writes, so fail_write=2 stops the run
  // after exactly one progress line.
  Disk("monolithicFlat", 3000);
  const std::string start = "Initializing...\nConnecting...\n";
  // The expected stdout shows how far each run came: login, thumbprint and port fail while
  // connecting, the path while opening, the last case in the write loop.
  const struct {
    const char* conf;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {"user=root\npassword=other\nthumbprint=AA:BB\n", Args({}), start,
       "ERROR: Cannot complete login due to an incorrect user name or password\n", 0x06},
      {"user=root\npassword=s3cret\nthumbprint=CC:DD\n", Args({}), start,
       "ERROR: The host's SSL thumbprint does not match the one given\n", 0x07},
      {"user=root\npassword=s3cret\nthumbprint=AA:BB\nport=4443\n", Args({}), start,
       "ERROR: Cannot connect to host: connection refused on this port\n", 0x05},
      {"user=root\npassword=s3cret\nthumbprint=AA:BB\n", Args({}, "[ds1] ../../host.conf"),
       start + "Opening disk...\n", "ERROR: The path is not allowed\n", 0x0E},
      {"user=root\npassword=s3cret\nthumbprint=AA:BB\nfail_write=2\n", Args({}),
       start + "Opening disk...\nGetting disk info...\nTotal sectors: 3000\nFilling with pattern: 255 (byte 0xFF)\n"
               "Sectors from 0 to 1024 have been written (0% from total)\r",
       "ERROR: An error occurred while writing the disk\n", 0x0C},
  };
  for (const auto& c : cases) {
    HostConf(c.conf);
    const auto run = ob_test::RunProgram(VDISKCLEAN, c.args);
    EXPECT_EQ(run.out, c.out);
    // Compares from "ERROR: " onwards and ignores what stands before it. If the word is absent,
    // substr throws and the test fails.
    EXPECT_EQ(run.err.substr(run.err.find("ERROR: ")), c.err);
    EXPECT_EQ(run.status, c.status);
  }
  // From datastores/ds1 the path "../../host.conf" leads to this very file.
  EXPECT_TRUE(fs::exists(m_host / "host.conf"));
}

// The port given reaches the connection, and a password given as "-" is read
// from standard input, never needed on the command line.
TEST_F(VdiskcleanRun, PortAndPasswordFromStandardInput) {
  const fs::path disk = Disk("monolithicFlat", 100);
  // The host listens on 4443 and the program's default is 902, so the run can succeed only if "-o"
  // reaches the connection.
  HostConf("user=root\npassword=s3cret\nthumbprint=AA:BB\nport=4443\n");
  auto args = Args({"-o", "4443", "-t", "9"});
  // Puts "-" in place of the password that follows "-p".
  args[5] = "-";
  const auto run = ob_test::RunProgram(VDISKCLEAN, args, "s3cret\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Raw(disk) == std::string(100 * kSector, '\x09'));
  // A wrong line ends with the login failure's status 6, which shows that the text from standard
  // input is what gets sent.
  const auto wrong = ob_test::RunProgram(VDISKCLEAN, args, "nope\n");
  EXPECT_EQ(wrong.status, 0x06);
  // No input at all gives an empty password, which is reported as a missing option before any
  // connection.
  const auto empty = ob_test::RunProgram(VDISKCLEAN, args, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "Required option is missing: --password");
}

}  // namespace
