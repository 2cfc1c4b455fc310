/*
 * Feeds ReadCheckSums small JSON files written to a temporary folder and compares what comes back,
 * or what is thrown, with tables of expected outcomes. File and Member build the JSON text, so a
 * row spells out only what it varies. Accepted rows carry a predicate over the returned name and
 * the filled map; refused rows carry the kind of exception, its code and a part of its message.
 * Further tests cover a missing file, a long path and the hasher pool by itself.
 */
#include "guest-chsum-calc/checksum-reader.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "guest-chsum-calc/hasher-pool.h"
#include "platform/base/errors.h"

namespace {

namespace fs = std::filesystem;
using rarod::guest_checksums_t;

// A temporary folder of this test, removed with everything in it.
struct CTempDir {
  fs::path path;
  CTempDir() {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable, null-terminated
    // buffer; data() of a non-const string is one.
    std::string pattern = (fs::temp_directory_path() / "chsum-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~CTempDir() { fs::remove_all(path); }
  std::wstring Write(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Writing the same name again replaces the content, which lets the rows of a
    // table share one file name.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).wstring();
  }
};

// Eight hex digits in mixed case, four bytes: rows expect 0a 0b 0c 0d, so both letter cases must
// decode alike.
const std::string kAdler = "0a0B0c0D";
// 64 digits, 32 bytes: 31 of 0xff and a last one of 0x0a, by which a row recognises the end of the
// decoded value.
const std::string kSha256 = std::string(62, 'f') + "0A";

std::string File(const std::string& head, const std::string& files) {
  return "{" + head + R"(, "files": )" + files + "}";
}
// The offset goes in without quotes, so the caller chooses between a JSON number (1) and a string
// (7 with its own quotes). The other values are quoted here but not escaped.
std::string Member(const std::string& disk, const std::string& off, const std::string& chsum,
                   const std::string& time = "2017-03-01 12:34:56", const std::string& name = "f") {
  return R"({"time": ")" + time + R"(", "diskid": ")" + disk + R"(", "partoff": )" + off + R"(, "fname": ")" + name +
         R"(", "dname": "D:)" + name + R"(", "chsum": ")" + chsum + R"("})";
}
const std::string kHead = R"("version": "3.0", "vm": "vm-\u00e9", "comp": "calc")";

TEST(ReadCheckSums, AcceptedFiles) {
  struct Case {
    const char* what;
    std::string json;
    std::function<bool(const std::wstring&, const guest_checksums_t&)> check;
  };
  const auto cases = std::to_array<Case>({
      {"empty list", File(kHead, "[]"), [](auto& vm, auto& m) { return vm == L"vm-\u00e9" && m.empty(); }},
      {"version 3.17", File(R"("version": "3.17", "vm": "v", "comp": "c")", "[]"), [](auto& vm, auto&) { return vm == L"v"; }},
      {"version as the number 3.5", File(R"("version": 3.5, "vm": "v", "comp": "c")", "[]"),
       [](auto& vm, auto&) { return vm == L"v"; }},
      {"default algorithm", File(kHead, "[" + Member("d", "1", kAdler) + "]"),
       [](auto&, auto& m) {
         // at throws for a missing disk, offset or entry, where a lookup that inserts would hide
         // the gap.
         const auto& e = m.at(L"d").at(1).at(0);
         return e.alg == "adler32" && e.chsum == rarod::Bytes{0x0a, 0x0b, 0x0c, 0x0d} && e.fname == L"f" &&
                e.dname == L"D:f" && e.time == 1488371696;
       }},
      {"algorithm name in any case, kept as written",
       File(kHead + R"(, "alg": "sha-256")", "[" + Member("d", "\"7\"", kSha256) + "]"),
       [](auto&, auto& m) {
         // The offset was written as a string and must still be found under the number 7.
         const auto& e = m.at(L"d").at(7).at(0);
         return e.alg == "sha-256" && e.chsum.size() == 32 && e.chsum[31] == 0x0a;
       }},
      {"same disk and offset in file order, offsets ascending",
       File(kHead, "[" + Member("d", "18446744073709551615", kAdler, "2017-03-01 12:34:56", "a") + "," +
                       Member("d", "5", kAdler, "2017-03-01 12:34:56", "b") + "," +
                       Member("d", "5", kAdler, "2017-03-01 12:34:56", "c") + "]"),
       [](auto&, auto& m) {
         // The largest offset, 2^64 - 1, stands first in the file but must come last in the map,
         // which needs an unsigned 64-bit key. The two entries at offset 5 keep their file order,
         // b before c.
         const auto& inner = m.at(L"d");
         return inner.size() == 2 && inner.begin()->first == 5 && inner.at(5).size() == 2 &&
                inner.at(5)[0].fname == L"b" && inner.at(5)[1].fname == L"c" &&
                inner.rbegin()->first == 18446744073709551615ull;
       }},
      {"times: the epoch, fractions dropped, after 2038 without wrapping",
       File(kHead, "[" + Member("a", "0", kAdler, "1970-01-01 00:00:00") + "," +
                       Member("b", "0", kAdler, "2017-03-01 12:34:56.999") + "," +
                       Member("c", "0", kAdler, "2040-01-01 00:00:00") + "]"),
       [](auto&, auto& m) {
         // 2208988800 is 2040-01-01 00:00:00 UTC, above the signed 32-bit limit of 2147483647. The
         // fraction .999 is cut, not rounded; rounding would give 1488371697.
         return m.at(L"a").at(0)[0].time == 0 && m.at(L"b").at(0)[0].time == 1488371696 &&
                m.at(L"c").at(0)[0].time == 2208988800;
       }},
      {"files as an object", File(kHead, R"({"x": )" + Member("d", "1", kAdler) + "}"),
       [](auto&, auto& m) { return m.at(L"d").at(1).size() == 1; }},
  });
  CTempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new map for each row, because ReadCheckSums adds to what the map already holds.
    guest_checksums_t checksums;
    std::wstring vm;
    try {
      vm = ReadCheckSums(dir.Write("ok.json", cases[i].json), checksums);
    } catch (const CObError& e) {
      ADD_FAILURE() << "row " << i << " " << cases[i].what << ": " << e.What();
      continue;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "row " << i << " " << cases[i].what << ": " << e.what();
      continue;
    }
    EXPECT_TRUE(cases[i].check(vm, checksums)) << "row " << i << " " << cases[i].what;
  }
}

TEST(ReadCheckSums, RefusedFiles) {
  enum Kind { ObError, BadPath, BadData, Parser, Other };
  struct Case {
    const char* what;
    std::string json;
    Kind kind;
    int code;
    std::string text;  // a part of the message
  };
  // Rows with two defects pin the order of the checks: the version goes before the producer's
  // error, and that before the algorithm. 30.1 shows that a leading 3 alone is not enough, and
  // 0a0b0c0z has the right length, so only its last character can be the reason for the refusal.
  const auto cases = std::to_array<Case>({
      {"version 3", File(R"("version": "3", "vm": "v", "comp": "c")", "[]"), ObError, E_FAIL, "Unsupported format version"},
      {"version 30.1", File(R"("version": "30.1", "vm": "v", "comp": "c")", "[]"), ObError, E_FAIL,
       "Unsupported format version"},
      {"version with a leading blank", File(R"("version": " 3.0", "vm": "v", "comp": "c")", "[]"), ObError, E_FAIL,
       "Unsupported format version"},
      {"bad version before the producer's error",
       File(R"("version": "2.0", "vm": "v", "comp": "c", "err": "x")", "[]"), ObError, E_FAIL,
       "Unsupported format version"},
      {"producer's error", File(kHead + R"(, "err": "disk gone")", "[" + Member("d", "1", kAdler) + "]"), ObError,
       E_FAIL, "disk gone"},
      {"producer's error before the algorithm", File(kHead + R"(, "err": "e", "alg": "MD5")", "[]"), ObError, E_FAIL,
       "calc"},
      {"unknown algorithm", File(kHead + R"(, "alg": "MD5")", "[]"), ObError, E_FAIL, "Unknown hash algorithm: MD5"},
      {"checksum of the wrong length", File(kHead, "[" + Member("d", "1", kAdler + "00", "2017-03-01 12:34:56", "x") + "]"),
       ObError, E_FAIL, "D:x"},
      {"checksum with a character that is not hex", File(kHead, "[" + Member("d", "1", "0a0b0c0z") + "]"), ObError,
       E_FAIL, "D:f"},
      {"missing vm", File(R"("version": "3.0", "comp": "c")", "[]"), BadPath, 0, "vm"},
      {"missing files", R"({"version": "3.0", "vm": "v", "comp": "c"})", BadPath, 0, "files"},
      {"missing chsum", File(kHead, R"([{"time": "2017-03-01 12:34:56", "diskid": "d", "partoff": 1, "fname": "f", "dname": "g"}])"),
       BadPath, 0, "chsum"},
      {"offset that is not a number", File(kHead, "[" + Member("d", "\"abc\"", kAdler) + "]"), BadData, 0,
       "conversion of data to type"},
      {"negative offset", File(kHead, "[" + Member("d", "-1", kAdler) + "]"), BadData, 0, "conversion of data to type"},
      {"bad time", File(kHead, "[" + Member("d", "1", kAdler, "yesterday") + "]"), Other, 0, ""},
      {"not JSON", "{\"version\": ", Parser, 0, ""},
  });
  CTempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    guest_checksums_t checksums;
    Kind got = Other;
    std::string message;
    int code = 0;
    try {
      ReadCheckSums(dir.Write("bad.json", cases[i].json), checksums);
      ADD_FAILURE() << "row " << i << " " << cases[i].what << ": accepted";
      continue;
    } catch (const CObError& e) {
      got = ObError;
      code = e.Code();
      message = e.What();
    } catch (const boost::property_tree::ptree_bad_path& e) {
      got = BadPath;
      message = e.what();
    } catch (const boost::property_tree::ptree_bad_data& e) {
      got = BadData;
      message = e.what();
    } catch (const boost::property_tree::json_parser_error& e) {
      got = Parser;
      message = e.what();
    } catch (const std::exception& e) {
      // The Boost exceptions above derive from std::exception too, so this clause has to stay
      // last. It leaves got at Other, which is what the bad time expects.
      message = e.what();
    }
    EXPECT_EQ(got, cases[i].kind) << "row " << i << " " << cases[i].what << ": " << message;
    EXPECT_EQ(code, cases[i].code) << "row " << i << " " << cases[i].what;
    // An empty text is found in any message, so such rows test only the kind and the code.
    EXPECT_NE(message.find(cases[i].text), std::string::npos) << "row " << i << " " << cases[i].what << ": " << message;
  }
}

TEST(ReadCheckSums, MissingFileAndLongPath) {
  CTempDir dir;
  guest_checksums_t checksums;
  try {
    ReadCheckSums((dir.path / "absent.json").wstring(), checksums);
    ADD_FAILURE() << "a missing file was read";
  } catch (const CObError& e) {
    // An open failure carries errno itself as its code, not the E_FAIL of refused content.
    EXPECT_EQ(e.Code(), ENOENT);
  }
  // A path longer than 260 characters is shown with the extended-length prefix and still opened.
  const fs::path folder = dir.path / std::string(200, 'a');
  fs::create_directory(folder);
  // Names of 200 and 125 characters put the path above 260 while each stays below the usual limit
  // of 255 for one name.
  const fs::path file = folder / (std::string(120, 'b') + ".json");
  std::ofstream(file) << File(kHead, "[]");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadCheckSums(file.wstring(), checksums), L"vm-\u00e9");
  // The escaped literal stands for two backslashes, a question mark and a backslash, placed
  // directly before the path.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "INPUT: \\\\?\\" + file.string() + "\n");
}

TEST(HasherPool, NamesAndDigestSizes) {
  const auto cases = std::to_array<std::pair<const char*, std::size_t>>({
      {"SHA-1", 20}, {"sha-224", 28}, {"SHA-256", 32}, {"SHA-384", 48}, {"SHA-512", 64}, {"tiger", 24},
      {"Whirlpool", 64}, {"RIPEMD-128", 16}, {"ripemd-160", 20}, {"RIPEMD-256", 32}, {"RIPEMD-320", 40},
      {"ADLER32", 4}, {"crc32", 4},
  });
  CHasherPool pool;
  EXPECT_EQ(pool.DefaultAlgorithm(), "adler32");
  EXPECT_FALSE(pool.CurrentHasher());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    pool.UseAlgorithm(cases[i].first);
    // ASSERT ends the test here, since the next line dereferences the pointer.
    ASSERT_TRUE(pool.CurrentHasher()) << "row " << i;
    EXPECT_EQ(pool.CurrentHasher()->DigestSize(), cases[i].second) << "row " << i << " " << cases[i].first;
  }
  // The current algorithm named again, in another case, is kept as it is.
  const auto current = pool.CurrentHasher();
  pool.UseAlgorithm("CRC32");
  // Compares pointers, not algorithms. The copy in current keeps the old object alive, so a new
  // hasher could not turn up at the same address and pass.
  EXPECT_EQ(pool.CurrentHasher(), current);
}

}  // namespace
