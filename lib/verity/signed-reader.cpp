/*
 * Builds a signed template from JSON text in a single streaming parse. The parser calls CHandler
 * for each object, array, key and scalar, and the handler places values by a stack of open frames
 * and the slot of the last known key. Breaches of the format are recorded rather than thrown on
 * the spot, so a syntax error is told first and Finish can then report the others in a fixed
 * order. The caller's template changes only after Finish has returned.
 */
#include "verity/signed-reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace verity {

namespace {

namespace json = boost::json;

constexpr int TEMPLATE_VERSION = 3;

// What the reader is inside of.
enum class EFrame { Document, Components, Component, Files, File };

// The keys each object of the format knows; anything else is passed over.
enum ESlot : unsigned {
  // Each value doubles as an index into SLOT_NAMES and m_error and as a bit number in
  // SFrame::seen. The list must therefore keep the order of SLOT_NAMES and fit the bits of an
  // unsigned.
  SLOT_NONE = 0,
  // document
  SLOT_VERSION,
  SLOT_SIGN,
  SLOT_LSIGN,
  SLOT_COMPONENTS,
  // component
  SLOT_NAME,
  SLOT_FILES,
  // file entry
  SLOT_FID,
  SLOT_PATH,
  // Shares the key text "sign" with SLOT_SIGN but has its own slot, so a file's signature never
  // lands in the document's.
  SLOT_FILE_SIGN,
  SLOT_PSIGN,
  SLOT_COUNT
};

const char* const SLOT_NAMES[SLOT_COUNT] = {"",     "version", "sign", "lsign", "components", "name",
                                            "files", "fid",     "path", "sign",  "psign"};

// The same key means different things by frame: "sign" gives SLOT_SIGN in the document and
// SLOT_FILE_SIGN in a file. The two array frames have no keys of their own and fall to SLOT_NONE.
ESlot SlotOf(EFrame frame, std::string_view key) {
  switch (frame) {
    case EFrame::Document:
      if (key == "version") return SLOT_VERSION;
      if (key == "sign") return SLOT_SIGN;
      if (key == "lsign") return SLOT_LSIGN;
      if (key == "components") return SLOT_COMPONENTS;
      break;
    case EFrame::Component:
      if (key == "name") return SLOT_NAME;
      if (key == "files") return SLOT_FILES;
      break;
    case EFrame::File:
      if (key == "fid") return SLOT_FID;
      if (key == "path") return SLOT_PATH;
      if (key == "sign") return SLOT_FILE_SIGN;
      if (key == "psign") return SLOT_PSIGN;
      break;
    default:
      break;
  }
  return SLOT_NONE;
}

bool IsArraySlot(ESlot slot) { return slot == SLOT_COMPONENTS || slot == SLOT_FILES; }

// An integer as the property tree reads one from text: blanks around it allowed,
// nothing else.
std::optional<int> IntegerOf(const std::string& text) {
  std::istringstream in(text);
  int value = 0;
  in >> value;
  // When the number ends the text, the end is already reached and reading blanks could fail.
  // Otherwise the blanks must lead to the end: "3 " gives 3, while "3x" and "3.0" give nothing.
  if (!in.fail() && !in.eof()) in >> std::ws;
  if (in.fail() || in.bad() || !in.eof()) return std::nullopt;
  return value;
}

// Every callback returns true, so a refusal never stops the parse and a wrong version further on
// can still be told first.
class CHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code&) {
    // Containers inside a skipped one must be counted too, or the first inner closing would end
    // the skip early.
    if (m_skip > 0 || (m_started && m_frames.empty())) return Skip();
    if (!m_started) {
      m_started = true;
      m_frames.push_back({EFrame::Document, 0});
      m_isObject = true;
      return true;
    }
    const EFrame frame = m_frames.back().frame;
    if (frame == EFrame::Components || frame == EFrame::Files) {
      m_frames.push_back({frame == EFrame::Components ? EFrame::Component : EFrame::File, 0});
      m_text.clear();
      // The member was moved from when the previous element closed, so it is reset to keep old
      // values out of the new one.
      if (frame == EFrame::Components) m_component = {};
      else m_file = {};
      return true;
    }
    // An object as the value of a key is never expected; under an unknown key it is skipped
    // without a refusal.
    return WrongValue();
  }

  bool on_object_end(std::size_t, json::error_code&) {
    if (m_skip > 0) return Unskip();
    // Copied because the seen bits are still needed after the frame is popped.
    const SFrame done = m_frames.back();
    m_frames.pop_back();
    if (done.frame == EFrame::Component) {
      Require(done, SLOT_NAME);
      Require(done, SLOT_FILES);
      // Added even when a key is missing: the recorded refusal makes Finish throw, so an
      // incomplete component never gets out.
      m_result.components.push_back(std::move(m_component));
    } else if (done.frame == EFrame::File) {
      // The order decides which missing key is told, as only the first nested refusal is kept.
      for (ESlot slot : {SLOT_FID, SLOT_PATH, SLOT_FILE_SIGN, SLOT_PSIGN}) Require(done, slot);
      m_component.files.push_back(std::move(m_file));
    } else {
      // The root's frame is gone when Finish runs, so its seen bits are saved here.
      m_document = done.seen;
    }
    m_slot = SLOT_NONE;
    return true;
  }

  bool on_array_begin(json::error_code&) {
    if (m_skip > 0 || !m_started || m_frames.empty()) {
      // With an array as the root m_isObject stays false, which Finish refuses.
      m_started = true;
      return Skip();
    }
    if (IsArraySlot(m_slot) && (m_frames.back().frame == EFrame::Document || m_frames.back().frame == EFrame::Component)) {
      m_frames.push_back({m_slot == SLOT_COMPONENTS ? EFrame::Components : EFrame::Files, 0});
      // Cleared so that an array directly inside this one is not taken for another list but goes
      // to WrongValue.
      m_slot = SLOT_NONE;
      return true;
    }
    return WrongValue();
  }

  bool on_array_end(std::size_t, json::error_code&) {
    if (m_skip > 0) return Unskip();
    m_frames.pop_back();
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (m_skip == 0) m_key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (m_skip > 0) return true;
    SFrame& frame = m_frames.back();
    // A key that arrives in one piece is looked up without a copy; otherwise the earlier parts are
    // waiting in m_key.
    if (m_key.empty()) {
      m_slot = SlotOf(frame.frame, std::string_view(s.data(), s.size()));
    } else {
      m_key.append(s.data(), s.size());
      m_slot = SlotOf(frame.frame, m_key);
      m_key.clear();
    }
    // Unknown keys set no bit, so they may repeat without a refusal.
    if (m_slot == SLOT_NONE) return true;
    const unsigned bit = 1u << m_slot;
    if (frame.seen & bit) {
      Fail(frame.frame, m_slot, "Duplicate node (");
      m_slot = SLOT_NONE;  // the later value is passed over
    }
    frame.seen |= bit;
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (m_skip == 0) m_text.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    // A string met whole is taken where the parser has it.
    if (m_text.empty()) return Scalar(true, std::string_view(s.data(), s.size()));
    m_text.append(s.data(), s.size());
    return Scalar(true, m_text);
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    if (m_skip == 0) m_text.append(s.data(), s.size());
    return true;
  }
  // The parsed number is ignored and its text kept, so a version written 3.0 fails as a bad
  // integer.
  bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return Number(s); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return Number(s); }
  bool on_double(double, json::string_view s, json::error_code&) { return Number(s); }
  bool on_bool(bool b, json::error_code&) {
    m_text = b ? "true" : "false";
    return Scalar(false, m_text);
  }
  bool on_null(json::error_code&) {
    m_text = "null";
    return Scalar(false, m_text);
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  // The template read, or throws the first refusal (the version's first).
  CTemplate Finish() {
    if (!m_isObject) throw std::runtime_error("The document is no JSON object");
    if (!m_error[SLOT_VERSION].empty()) throw std::runtime_error(m_error[SLOT_VERSION]);
    if (!(m_document & (1u << SLOT_VERSION))) throw std::runtime_error("No such node (version)");
    const std::optional<int> version = IntegerOf(m_version);
    if (!version) throw std::runtime_error("Bad integer in node (version)");
    if (*version != TEMPLATE_VERSION) throw std::runtime_error("Unsupported config version");
    for (ESlot slot : {SLOT_SIGN, SLOT_LSIGN, SLOT_COMPONENTS}) {
      if (!m_error[slot].empty()) throw std::runtime_error(m_error[slot]);
      // A missing "lsign" is allowed and decodes to no bytes, yet a duplicate or wrongly typed one
      // is refused above.
      if (slot != SLOT_LSIGN && !(m_document & (1u << slot)))
        throw std::runtime_error(std::string("No such node (") + SLOT_NAMES[slot] + ")");
    }
    if (!m_nested.empty()) throw std::runtime_error(m_nested);
    m_result.sign = FromHex(m_sign);
    m_result.lsign = FromHex(m_lsign);
    // Moves the result out, so Finish can serve only one call.
    return std::move(m_result);
  }

 private:
  struct SFrame {
    EFrame frame;
    unsigned seen;  // bits of the slots met
  };

  // Records a refusal: the document's own keys apart (they are told in a fixed
  // order), the first one inside the components otherwise.
  void Fail(EFrame frame, ESlot slot, const char* what) {
    const std::string text = std::string(what) + SLOT_NAMES[slot] + ")";
    std::string& into = frame == EFrame::Document ? m_error[slot] : m_nested;
    if (into.empty()) into = text;
  }

  void Require(const SFrame& frame, ESlot slot) {
    // A key with a value of the wrong type still counts as seen, so it is not also reported as
    // missing.
    if (!(frame.seen & (1u << slot))) Fail(frame.frame, slot, "No such node (");
  }

  // An object or array met where it does not belong: refused and passed over.
  bool WrongValue() {
    const EFrame frame = m_frames.back().frame;
    // Array elements have no key, so the refusal names the array that holds them.
    if (frame == EFrame::Components || frame == EFrame::Files)
      Fail(frame, frame == EFrame::Components ? SLOT_COMPONENTS : SLOT_FILES, "Wrong type of node (");
    else if (m_slot != SLOT_NONE)
      Fail(frame, m_slot, "Wrong type of node (");
    m_slot = SLOT_NONE;
    return Skip();
  }
  bool Skip() {
    // A depth, not a flag: for an unknown key with the value [[1],{}] it runs 1, 2, 1, 2, 1, 0.
    ++m_skip;
    return true;
  }
  bool Unskip() {
    --m_skip;
    return true;
  }

  bool Number(json::string_view last) {
    m_text.append(last.data(), last.size());
    return Scalar(false, m_text);
  }

  // A scalar value, its text `text` (the parser's, or m_text, which keeps its
  // buffer for the next).
  bool Scalar(bool isString, std::string_view text) {
    // Take comes before the clear because the text may be a view of m_text.
    Take(isString && text.empty(), text);
    m_text.clear();
    return true;
  }

  void Take(bool emptyString, std::string_view text) {
    if (m_skip > 0) return;
    if (!m_started) {
      m_started = true;
      return;
    }
    if (m_frames.empty()) return;
    const EFrame frame = m_frames.back().frame;
    if (frame == EFrame::Components || frame == EFrame::Files) {
      Fail(frame, frame == EFrame::Components ? SLOT_COMPONENTS : SLOT_FILES, "Wrong type of node (");
      return;
    }
    // A slot serves one value only, so it is emptied as it is read.
    const ESlot slot = std::exchange(m_slot, SLOT_NONE);
    if (IsArraySlot(slot)) {
      // The writer's form of an empty list.
      if (!emptyString) Fail(frame, slot, "Wrong type of node (");
      return;
    }
    switch (slot) {
      // Kept as text and judged in Finish, once the whole document has parsed.
      case SLOT_VERSION: m_version = text; break;
      case SLOT_SIGN: m_sign = text; break;
      case SLOT_LSIGN: m_lsign = text; break;
      case SLOT_NAME: m_component.name = text; break;
      case SLOT_FID: m_file.fid = text; break;
      case SLOT_PATH: m_file.path = text; break;
      case SLOT_FILE_SIGN: m_file.sign = FromHex(text); break;
      case SLOT_PSIGN: m_file.psign = FromHex(text); break;
      default: break;
    }
  }

  // Open containers, outermost first and at most five; skipped ones are counted in m_skip instead.
  std::vector<SFrame> m_frames;
  bool m_started = false;
  bool m_isObject = false;
  unsigned m_document = 0;
  std::size_t m_skip = 0;
  ESlot m_slot = SLOT_NONE;
  // m_text must be empty when a scalar starts, since on_string takes leftover text for the
  // string's earlier parts.
  std::string m_key, m_text;
  std::string m_version, m_sign, m_lsign;
  std::string m_error[SLOT_COUNT];
  std::string m_nested;
  CComponent m_component;
  CFileItem m_file;
  CTemplate m_result;
};

}  // namespace

void ReadSignedTemplate(std::string_view text, CTemplate& into) {
  // UTF-8 only, and nesting no deeper than the parser's default (32), which is
  // far more than the format's five levels.
  json::basic_parser<CHandler> parser(json::parse_options{});
  json::error_code error;
  // The false says no more text follows, so an unfinished document is an error rather than a
  // pause.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (!error && used != text.size()) error = json::error::extra_data;
  if (error) {
    const std::size_t at = std::min(used, text.size());
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    throw std::runtime_error("syntax error at line " + std::to_string(line) + ": " + error.message());
  }
  CTemplate read = parser.handler().Finish();
  into.sign = std::move(read.sign);
  into.lsign = std::move(read.lsign);
  // Components are appended to those already in the template, whereas both signatures above are
  // replaced.
  for (CComponent& component : read.components) into.components.push_back(std::move(component));
}

}  // namespace verity
