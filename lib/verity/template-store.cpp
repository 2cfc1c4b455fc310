#include "verity/template-store.h"

#include <boost/algorithm/hex.hpp>
#include <boost/endian/conversion.hpp>
#include <iterator>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include "commonlib/error.h"
#include "verity/signed-reader.h"
#include "platform/base/errors.h"
#include "platform/base/file-reader.h"
#include "platform/base/replace-file.h"

namespace verity {

namespace pt = boost::property_tree;

std::string ToHex(const TBytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(text));
  return text;
}

TBytes FromHex(std::string_view text) {
  // Whole pairs of digits (every signature a template holds) decode at once,
  // sixteen digits to a number while they last, each number stored as its
  // eight bytes, most significant first; anything else through Crypto++'s
  // decoder, which passes over what is no digit.
  if (text.size() % 2 == 0) {
    TBytes bytes(text.size() / 2);
    const char* at = text.data();
    const char* const end = at + text.size();
    std::uint8_t* out = bytes.data();
    bool whole = true;
    while (whole && at != end) {
      const std::size_t digits = std::min<std::size_t>(16, static_cast<std::size_t>(end - at));
      std::uint64_t value = 0;
      const auto [stop, error] = std::from_chars(at, at + digits, value, 16);
      whole = error == std::errc() && stop == at + digits;
      if (digits == 16) {
        boost::endian::store_big_u64(out, value);
      } else {
        for (std::size_t i = digits / 2; i-- > 0; value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xFF);
      }
      at += digits;
      out += digits / 2;
    }
    if (whole) return bytes;
  }
  std::string decoded;
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size(), true,
                         new CryptoPP::HexDecoder(new CryptoPP::StringSink(decoded)));
  return TBytes(decoded.begin(), decoded.end());
}

namespace {

constexpr int TEMPLATE_VERSION = 3;

// The text of a caught failure: a CObError's own message, else what().
std::string FailureText(const std::exception& e) { return ob::GetExceptionText(e); }

// A JSON array of the children, or "" when there are none (as the property
// tree's writer writes an empty node).
template <class TItems, class TFill>
pt::ptree ArrayOf(const TItems& items, TFill fill) {
  pt::ptree array;
  for (const auto& item : items) {
    pt::ptree element;
    fill(item, element);
    array.push_back({"", element});
  }
  return array;
}

void ReadTemplate(const pt::ptree& doc, const TSelection& selection, CTemplate& into) {
  if (doc.get<int>("version") != TEMPLATE_VERSION) throw std::runtime_error("Unsupport config version");
  if (into.components.empty()) into.components.emplace_back();
  CComponent& first = into.components.front();
  for (const auto& component : doc.get_child("components")) {
    for (const auto& entry : component.second.get_child("files")) {
      if (!MatchesSelection(selection, entry.second)) continue;
      CFileItem item;
      item.fid = entry.second.get<std::string>("fid");
      item.src = ExpandEnvironment(entry.second.get<std::string>("src"));
      item.path = ExpandEnvironment(entry.second.get<std::string>("path"));
      first.files.push_back(std::move(item));
    }
  }
}

pt::ptree TemplateDocument(const CTemplate& from) {
  pt::ptree doc;
  doc.put("version", std::to_string(TEMPLATE_VERSION));
  doc.add_child("components", ArrayOf(from.components, [](const CComponent& c, pt::ptree& node) {
                  node.put("name", c.name);
                  node.add_child("files", ArrayOf(c.files, [](const CFileItem& f, pt::ptree& file) {
                                   file.put("fid", f.fid);
                                   file.put("src", f.src);
                                   file.put("path", f.path);
                                 }));
                }));
  return doc;
}

pt::ptree SignDocument(const CTemplate& from) {
  pt::ptree doc;
  doc.put("version", std::to_string(TEMPLATE_VERSION));
  doc.put("sign", ToHex(from.sign));
  doc.put("lsign", ToHex(from.lsign));
  doc.add_child("components", ArrayOf(from.components, [](const CComponent& c, pt::ptree& node) {
                  node.put("name", c.name);
                  node.add_child("files", ArrayOf(c.files, [](const CFileItem& f, pt::ptree& file) {
                                   file.put("fid", f.fid);
                                   file.put("path", f.path);
                                   file.put("sign", ToHex(f.sign));
                                   file.put("psign", ToHex(f.psign));
                                 }));
                }));
  return doc;
}

[[noreturn]] void ThrowOpenFailure(int line) {
  const int error = errno;
  if (line == 309) ob::ThrowCode(error, OB_WHERE, ob::GenericCategory());
  if (line == 326) ob::ThrowCode(error, OB_WHERE, ob::GenericCategory());
  ob::ThrowCode(error, OB_WHERE, ob::GenericCategory());
}

// Runs a file operation; any failure becomes "<text> in file <name>".
template <class TBody>
void InFile(const std::string& name, TBody body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw std::runtime_error(FailureText(e) + " in file " + name);
  }
}

template <class TBody>
void InBuffer(TBody body) {
  try {
    body();
  } catch (const std::exception& e) {
    throw std::runtime_error(FailureText(e) + " in file esign buffer");
  }
}

// The document of JSON text, parsed from the bytes in memory by the property
// tree's own reader (the same grammar and errors as from a stream, without a
// stream's call per character).
pt::ptree ParseJson(const std::string& text) {
  namespace detail = pt::json_parser::detail;
  detail::standard_callbacks<pt::ptree> callbacks;
  detail::encoding<char> encoding;
  detail::read_json_internal(text.begin(), text.end(), encoding, callbacks, std::string());
  pt::ptree doc;
  doc.swap(callbacks.output());
  return doc;
}

// What is left to read of a file, in one piece (empty when it is not open).
std::string ReadWhole(std::ifstream& in) {
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return std::move(text).str();
}

// The whole content of a file, or what it held up to a failing read; empty when
// it cannot be opened.
std::string ReadWhole(const std::string& name) {
  platform::CFileReader reader;
  std::string text;
  if (!reader.Open(name)) return text;
  reader.ReadAll(text);
  return text;
}

// Replaces the file with the whole document or throws, leaving the earlier file
// as it was: a template is never left cut by a full disk or a killed signer.
// A full disk is named as such; other failures by their system text.
void WriteDocument(const std::string& name, const pt::ptree& doc) {
  std::ostringstream text;
  pt::write_json(text, doc, true);
  const DWORD error = platform::ReplaceFileWhole(name, text.str());
  if (error == ERROR_DISK_FULL) ob::ThrowCode(error, OB_WHERE);
  if (error != ERROR_SUCCESS) ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
}

}  // namespace

void CFilePropTree::WriteTemplate(const CTemplate& from, const VerityBuffer& destination) {
  const std::string name = TextOf(destination);
  InFile(name, [&] {
    WriteDocument(name, TemplateDocument(from));
  });
}

void CFilePropTree::ParseTemplate(const VerityBuffer& source, const TSelection& selection, CTemplate& into) {
  const std::string name = TextOf(source);
  InFile(name, [&] {
    std::ifstream in(name, std::ios::binary);
    if (!in) ThrowOpenFailure(326);
    ReadTemplate(ParseJson(ReadWhole(in)), selection, into);
  });
}

void CFilePropTree::WriteSign(const CTemplate& from, const std::string& destination) {
  InFile(destination, [&] {
    WriteDocument(destination, SignDocument(from));
  });
}

void CFilePropTree::ParseSign(const std::string& source, CTemplate& into) {
  InFile(source, [&] {
    // Not tested for opening: a missing file reads as an empty document, which
    // the JSON reader refuses.
    ReadSignedTemplate(ReadWhole(source), into);
  });
}

void CBufferPropTree::WriteTemplate(const CTemplate&, const VerityBuffer&) {
  throw std::runtime_error("WriteTemplate to buffer is not implemented");
}

void CBufferPropTree::ParseTemplate(const VerityBuffer& source, const TSelection& selection, CTemplate& into) {
  InBuffer([&] {
    ReadTemplate(ParseJson(TextOf(source)), selection, into);
  });
}

void CBufferPropTree::WriteSign(const CTemplate&, const std::string&) {
  throw std::runtime_error("WriteSign to buffer is not implemented");
}

void CBufferPropTree::ParseSign(const std::string& source, CTemplate& into) {
  InBuffer([&] {
    ReadSignedTemplate(source, into);
  });
}

namespace {
[[maybe_unused]] const bool g_registered = [] {
  CPropTreeFactory::Instance().Register(VERITY_KIND_FILE, [] { return std::make_shared<CFilePropTree>(); });
  CPropTreeFactory::Instance().Register(VERITY_KIND_BUFFER, [] { return std::make_shared<CBufferPropTree>(); });
  return true;
}();
}  // namespace

}  // namespace verity
