// The streams and the compressed container: header bytes, corrupt and short
// input, small destinations, the memory stream's trailing zeros, and file
// writes that fail part way.
#include "nodestore/streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nodestore/testing/store-test-util.h"
#include "platform/base/replace-file.h"
#include "platform/base/testing/fault-kit.h"
#include "nodestore/z-container.h"

namespace {

using namespace nodestore;
namespace fs = std::filesystem;

// The 256 spare bytes leave room for the 12-byte header and for zlib's overhead on input that does
// not shrink. The result is cut to the length Close reports.
std::vector<std::uint8_t> Compress(const std::string& data) {
  std::vector<std::uint8_t> out(data.size() + 256);
  CCompressedNodeStream stream;
  EXPECT_EQ(stream.OpenWrite(out.data(), static_cast<std::uint32_t>(out.size())), S_OK);
  EXPECT_EQ(stream.Write(data.data(), static_cast<std::uint32_t>(data.size())), S_OK);
  std::uint32_t length = 0;
  EXPECT_EQ(stream.Close(&length), S_OK);
  out.resize(length);
  return out;
}

// Reads pieces of the stream's own buffer size and appends them to data. The result of Close is
// returned as well, so an error found only at the end of a container still reaches the test.
HRESULT ReadAll(CNodeStream& stream, void* source, std::uint32_t length, std::string& data) {
  HRESULT hr = stream.OpenRead(source, length);
  if (FAILED(hr)) return hr;
  std::uint32_t size = 0;
  stream.GetBufferSize(&size);
  std::vector<char> buffer(size);
  for (;;) {
    std::uint32_t count = 0;
    hr = stream.Read(buffer.data(), size, &count);
    if (FAILED(hr)) return hr;
    data.append(buffer.data(), count);
    // A piece shorter than asked for marks the end. Data that is an exact multiple of the size
    // takes one more read, which gives 0.
    if (count < size) break;
  }
  std::uint32_t produced = 0;
  return stream.Close(&produced);
}

TEST(Container, HeaderOfEmptyAndOfData) {
  const auto empty = Compress("");
  // Guards the indexing below: the header alone is 12 bytes. For empty data the length field is 0
  // and the Adler-32 field is 1, the checksum's starting value.
  ASSERT_GE(empty.size(), 12u);
  EXPECT_EQ(std::vector<std::uint8_t>(empty.begin(), empty.begin() + 12),
            (std::vector<std::uint8_t>{'O', 'B', 'Z', 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  // The rest is the zlib stream of nothing at level 5.
  EXPECT_EQ(empty[12], 0x78);

  const std::string text = "<Nodes>\r\n</Nodes>\r\n";
  const auto packed = Compress(text);
  const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size());
  // The text is 19 bytes long, so the lowest byte of the length field holds the whole value.
  EXPECT_EQ(packed[4], text.size());
  // The checksum is stored lowest byte first. The top byte is widened before the shift so that it
  // cannot land in the sign bit of an int.
  EXPECT_EQ(packed[8] | packed[9] << 8 | packed[10] << 16 | static_cast<uLong>(packed[11]) << 24, adler);
  std::vector<std::uint8_t> inflated(text.size());
  uLongf size = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &size, packed.data() + 12, packed.size() - 12), Z_OK);
  EXPECT_EQ(std::string(inflated.begin(), inflated.end()), text);
  EXPECT_EQ(CZMemoryContainer::UncompressedLength(packed.data(), static_cast<std::uint32_t>(packed.size())),
            static_cast<std::int64_t>(text.size()));
}

TEST(Container, CorruptShortAndSmall) {
  std::string text;
  // The numbers run 0, 919, 838 and so on, repeating after 1000 lines, which gives varied text
  // that still compresses.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  const auto packed = Compress(text);
  std::string out;
  {
    CCompressedNodeStream stream;
    EXPECT_EQ(ReadAll(stream, const_cast<std::uint8_t*>(packed.data()), static_cast<std::uint32_t>(packed.size()), out),
              S_OK);
    EXPECT_EQ(out, text);
  }
  auto badMagic = packed;
  badMagic[0] = 'X';
  auto badSum = packed;
  // One bit of the stored checksum changes while the data stays good, so only the comparison at
  // the end can fail.
  badSum[8] ^= 1;
  auto badData = packed;
  // Damage in the middle may break the zlib stream or merely yield wrong bytes that the checksum
  // catches, so its row accepts either error.
  badData[packed.size() / 2] ^= 0x55;
  struct SRow {
    std::vector<std::uint8_t> bytes;
    std::uint32_t length;
    std::vector<HRESULT> results;
  };
  const std::vector<SRow> rows = {
      {badMagic, static_cast<std::uint32_t>(packed.size()), {kZBadMagic}},
      {badSum, static_cast<std::uint32_t>(packed.size()), {kZChecksumMismatch}},
      {badData, static_cast<std::uint32_t>(packed.size()), {Z_DATA_ERROR, kZChecksumMismatch}},
      {packed, 11, {kZBadMagic}},  // shorter than the header: refused, nothing read past it
      {packed, static_cast<std::uint32_t>(packed.size() - 5), {Z_DATA_ERROR}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A copy of exactly `length` bytes, so a read past it would be seen by the sanitizers.
    std::vector<std::uint8_t> exact(rows[i].bytes.begin(), rows[i].bytes.begin() + rows[i].length);
    CCompressedNodeStream stream;
    std::string data;
    const HRESULT hr = ReadAll(stream, exact.data(), rows[i].length, data);
    EXPECT_NE(std::find(rows[i].results.begin(), rows[i].results.end(), hr), rows[i].results.end())
        << "row " << i << " gave " << hr;
  }

  // A destination too small: -104, and nothing written past it.
  std::vector<std::uint8_t> small(64 + 8, 0xEE);
  CCompressedNodeStream stream;
  EXPECT_EQ(stream.OpenWrite(small.data(), 11), kZDestinationTooSmall);
  EXPECT_EQ(small[0], 0xEE);
  // The same stream is opened again after the refused open, which must not leave it unusable.
  ASSERT_EQ(stream.OpenWrite(small.data(), 64), S_OK);
  HRESULT hr = stream.Write(text.data(), static_cast<std::uint32_t>(text.size()));
  std::uint32_t length = 0;
  // The compressor may hold output back, so running out of room can show in Write or only in
  // Close; either is accepted.
  if (SUCCEEDED(hr)) hr = stream.Close(&length);
  EXPECT_EQ(hr, kZDestinationTooSmall);
  EXPECT_EQ(std::vector<std::uint8_t>(small.begin() + 64, small.end()), std::vector<std::uint8_t>(8, 0xEE));
  EXPECT_EQ(small[0], 0);  // the header is not filled in
}

// Closing a reader before the end checks the rest without touching the
// caller's last buffer.
TEST(Container, CloseBeforeTheEndLeavesTheCallersBuffer) {
  const std::string text(100000, 'q');
  const auto packed = Compress(text);
  CCompressedNodeStream stream;
  ASSERT_EQ(stream.OpenRead(const_cast<std::uint8_t*>(packed.data()), static_cast<std::uint32_t>(packed.size())), S_OK);
  std::vector<char> buffer(100);
  std::uint32_t count = 0;
  ASSERT_EQ(stream.Read(buffer.data(), 100, &count), S_OK);
  EXPECT_EQ(count, 100u);
  // The unread text is all 'q', so inflating the rest into this buffer during Close would
  // overwrite the 'z' bytes.
  std::fill(buffer.begin(), buffer.end(), 'z');
  std::uint32_t length = 0;
  EXPECT_EQ(stream.Close(&length), S_OK);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(100, 'z'));
}

TEST(MemoryStream, TrailingZerosOfTheLastPieceAreDropped) {
  struct SRow {
    std::string source;
    std::string read;
  };
  // Lengths are given explicitly because a string built from a plain literal would stop at its
  // first zero byte.
  const std::vector<SRow> rows = {
      {std::string("<a/>\0\0", 6), "<a/>"},
      {std::string("<\0a\0/\0>\0", 8), std::string("<\0a\0/\0>", 7)},  // UTF-16LE loses its last high byte
      {std::string("\0x\0", 3), std::string("\0x", 2)},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CMemoryNodeStream stream;
    std::string data;
    ASSERT_EQ(ReadAll(stream, const_cast<char*>(rows[i].source.data()),
                      static_cast<std::uint32_t>(rows[i].source.size()), data),
              S_OK);
    EXPECT_EQ(data, rows[i].read) << "row " << i;
  }
  // A full piece is not the last: 102400 bytes ending in zeros come whole, then nothing.
  std::string full(102400, '\0');
  CMemoryNodeStream stream;
  stream.OpenRead(full.data(), static_cast<std::uint32_t>(full.size()));
  std::vector<char> buffer(102400);
  std::uint32_t count = 0;
  stream.Read(buffer.data(), 102400, &count);
  // What is left equals the capacity here, so the read does not count as the last piece and trims
  // nothing.
  EXPECT_EQ(count, 102400u);
  stream.Read(buffer.data(), 102400, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stream.OpenWrite(buffer.data(), 10), E_NOTIMPL);
}

// Gives each test a new folder of its own. The tests count directory entries to detect leftover
// temporary files, and the stream cleans a folder only once per process, so sharing one would mix
// their results.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "kelvo-nodestore-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  static std::string Slurp(const fs::path& p) {
    // Binary mode keeps "\r\n" as it is, so contents compare byte for byte.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path m_dir;
};

TEST_F(FileStreamTest, LargeWritesAndReadOnlyTargets) {
  const fs::path file = m_dir / "f.xml";
  std::ofstream(file) << "old";
  // Replacing a file by rename needs write permission on the folder, not on the file, so a
  // read-only target can still be saved.
  fs::permissions(file, fs::perms::owner_read);
  std::u16string path = platform::utf16::Encode((file.wstring()));
  std::string big(250000, 'b');
  // A digit every 1000 bytes makes a lost or misplaced block visible, which a run of equal letters
  // would hide.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('0' + i / 1000 % 10);
  CFileNodeStream stream;
  ASSERT_EQ(stream.OpenWrite(path.data(), 0), S_OK);
  ASSERT_EQ(stream.Write("head", 4), S_OK);
  // 4 + 250000 exceeds 102400, so "head" is flushed first and this piece is written directly;
  // "tail" then waits in the buffer until Close.
  ASSERT_EQ(stream.Write(big.data(), static_cast<std::uint32_t>(big.size())), S_OK);  // larger than the buffer
  ASSERT_EQ(stream.Write("tail", 4), S_OK);
  // Starts at 7 so that the 0 expected below proves Close set it.
  std::uint32_t length = 7;
  ASSERT_EQ(stream.Close(&length), S_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Slurp(file), "head" + big + "tail");
  EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  // A single entry means the temporary file became the target and nothing else was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

  CFileNodeStream missing;
  const std::u16string none = platform::utf16::Encode((m_dir / "none.xml").wstring());
  EXPECT_EQ(missing.OpenRead(const_cast<char16_t*>(none.c_str()), 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A write that fails part way (the file size limit here) leaves the old file
// whole and no temporary file behind.
TEST_F(FileStreamTest, FailedWriteKeepsTheOldFile) {
  const fs::path file = m_dir / "keep.xml";
  std::ofstream(file) << "<Nodes>\r\n</Nodes>\r\n";
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  // Only the soft limit is lowered, so the process may raise it again afterwards. With SIGXFSZ
  // ignored, a write past the limit returns an error or a short count and does not end the
  // process.
  limited.rlim_cur = 150000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::u16string path = platform::utf16::Encode(file.wstring());
  CFileNodeStream stream;
  HRESULT hr = stream.OpenWrite(path.data(), 0);
  const std::string piece(50000, 'x');
  // Two pieces fill the buffer to 100000 bytes and the third flushes them. The fifth flushes the
  // next 100000, of which only 50000 fit under the limit, so that Write fails and the loop stops.
  for (int i = 0; i < 6 && SUCCEEDED(hr); ++i)
    hr = stream.Write(piece.data(), static_cast<std::uint32_t>(piece.size()));
  std::uint32_t length = 0;
  // The failed flush emptied the buffer, so this Close can fail only through the stored error. It
  // must do so, or it would rename a cut file over the good one.
  const HRESULT closed = stream.Close(&length);
  if (SUCCEEDED(hr)) hr = closed;
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(FAILED(closed));
  EXPECT_TRUE(hr == kNsShortWrite || hr == HRESULT_FROM_WIN32(platform::Win32FromErrno(EFBIG))) << hr;
  EXPECT_EQ(Slurp(file), "<Nodes>\r\n</Nodes>\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

// Saves killed at random moments leave their temporary files; the next process
// that opens a store in the folder removes them, and leaves a file a live save
// still holds. The file saved last is whole.
TEST_F(FileStreamTest, TemporaryFilesOfKilledSavesAreRemoved) {
  const fs::path file = m_dir / "nodes.xml";
  const std::u16string path = platform::utf16::Encode(file.wstring());
  // The next program to open the store, made before this one opens it.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the parent opens anything in this folder, so the child's own record of cleaned
  // folders lacks it and its first open does the cleanup.
  const pid_t opener = ::fork();
  if (opener == 0) {
    // The child blocks on the pipe until the parent has prepared the folder and sends one byte.
    char c = 0;
    ::close(go[1]);
    (void)!::read(go[0], &c, 1);
    CFileNodeStream reader;
    ::_exit(reader.OpenRead(const_cast<char16_t*>(path.c_str()), 0) == S_OK ? 0 : 1);
  }
  ::close(go[0]);
  const std::string body(200000, 'n');
  {
    // A complete first save gives the rounds below a whole file to compare with, even if a worker
    // is killed before it finishes any save.
    CFileNodeStream first;
    std::u16string target = path;
    ASSERT_EQ(first.OpenWrite(target.data(), 0), S_OK);
    ASSERT_EQ(first.Write(body.data(), static_cast<std::uint32_t>(body.size())), S_OK);
    std::uint32_t length = 0;
    ASSERT_EQ(first.Close(&length), S_OK);
  }
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    ob_test::RunAndKill(
        [&](const auto& ack) {
          // Saves without end until it is killed, so the kill can fall at any step from open to
          // rename.
          for (std::uint64_t i = 0;; ++i) {
            CFileNodeStream stream;
            std::u16string target = path;
            if (stream.OpenWrite(target.data(), 0) != S_OK) continue;
            stream.Write(body.data(), static_cast<std::uint32_t>(body.size()));
            std::uint32_t length = 0;
            if (stream.Close(&length) == S_OK) ack(i);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(100), std::chrono::microseconds(3000)));
    // Whatever the moment of the kill, the target must hold a full body, because it changes only
    // by the rename.
    ASSERT_EQ(Slurp(file), body) << "round " << round;
  }
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(m_dir)) {
    if (e.path() == file) continue;
    // The leftovers and the live file below are given the same age, so the lock is what tells them
    // apart.
    ob_test::AgeFile(e.path(), std::chrono::seconds(60));
    ++left;
  }
  // The name fits the pattern of the cleanup, so nothing but the mark on its open descriptor can
  // keep it.
  const fs::path live = m_dir / ".nodestore-1-1.tmp";
  const int held = ::open(live.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  platform::MarkTempFileInUse(held);
  ob_test::AgeFile(live, std::chrono::seconds(60));
  // Releases the child; waiting for its exit below ensures that the cleanup is over before the
  // folder is listed.
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(opener, &status, 0);
  EXPECT_EQ(status, 0);
  std::vector<fs::path> remaining;
  for (const auto& e : fs::directory_iterator(m_dir)) remaining.push_back(e.path());
  // Directory order is unspecified. Sorted, the live file comes first because '.' is less than
  // 'n'.
  std::sort(remaining.begin(), remaining.end());
  EXPECT_EQ(remaining, (std::vector<fs::path>{live, file})) << left << " left by the killed saves";
  ::close(held);
  // How many files the kills leave depends on timing, so the number is recorded and not checked.
  RecordProperty("leftovers", static_cast<int>(left));
}

TEST_F(FileStreamTest, FileContainerAndLevels) {
  const fs::path plain = m_dir / "plain.txt";
  const std::string text(70000, 'k');
  std::ofstream(plain, std::ios::binary) << text;
  CZFileContainer container;
  container.SetLevel(1);  // 0 and 1 are not taken
  EXPECT_EQ(container.Level(), 5);
  container.SetLevel(9);
  EXPECT_EQ(container.Level(), 9);
  ASSERT_EQ(container.Compress(plain.string(), (m_dir / "packed").string()), 0);
  const std::string packed = Slurp(m_dir / "packed");
  // The explicit 4 keeps the zero byte that ends the magic.
  EXPECT_EQ(packed.substr(0, 4), std::string("OBZ\0", 4));
  ASSERT_EQ(container.Decompress((m_dir / "packed").string(), (m_dir / "back.txt").string()), 0);
  EXPECT_EQ(Slurp(m_dir / "back.txt"), text);
  EXPECT_EQ(container.Compress((m_dir / "missing").string(), (m_dir / "x").string()), kZFileError);
  // The plain file starts with 'k', so it is refused at the header.
  EXPECT_EQ(container.Decompress(plain.string(), (m_dir / "y").string()), kZBadMagic);
}

TEST(LongPath, RelativeIsMadeAbsoluteAndTrailingSpacesGo) {
  // The folder is put in front first, then the two spaces at the end are cut.
  const std::string made = CLongPathFile::MakeLongPath(u"dir/f.xml  ");
  EXPECT_EQ(made, (fs::current_path() / "dir/f.xml").string());
  EXPECT_EQ(CLongPathFile::MakeLongPath(u"/abs/f.xml"), "/abs/f.xml");
}

}  // namespace
