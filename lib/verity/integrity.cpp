/*
 * Checks files against a signed template, makes signed templates and generates RSA key pairs. A
 * check parses the template, walks its entries in order, verifies each path seal and then the
 * file's content, and rebuilds the concatenation over which the list's own seal and signature are
 * verified last. Signing takes the same course, so both sides must append the same bytes in the
 * same order and ask for seals in the same sequence. Differences are collected as report items and
 * leave as one malloc'ed list, while other failures are thrown or returned as codes.
 */
#include "verity/integrity.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <span>
#include <sstream>
#include <stdexcept>

#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "verity/hash-methods.h"
#include "verity/selection.h"

namespace verity {

namespace {

// Straight from the bytes: appending through the vector's iterators makes a
// string of them first, an allocation per signature.
void AppendBytes(std::string& to, const TBytes& bytes) {
  to.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The signatures go in as raw bytes, not as hex. Checking and signing share this function, so a
// changed order or field invalidates the templates signed before.
void AppendEntry(std::string& concatenation, const CFileItem& file) {
  concatenation += file.fid;
  AppendBytes(concatenation, file.sign);
  concatenation += file.path;
  AppendBytes(concatenation, file.psign);
}

// Most significant byte first: 258 becomes 00 00 01 02. Only the low 32 bits of the value are
// kept.
void AppendBe32(std::string& to, std::size_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Counts the same four fields that AppendEntry writes. The result only sizes a reservation, so a
// mismatch would cost a reallocation, not a wrong message.
std::size_t ConcatenationSize(const CTemplate& t) {
  std::size_t n = 0;
  for (const CComponent& c : t.components)
    for (const CFileItem& f : c.files) n += f.fid.size() + f.sign.size() + f.path.size() + f.psign.size();
  return n;
}

std::size_t FileCount(const CTemplate& t) {
  std::size_t n = 0;
  for (const CComponent& c : t.components) n += c.files.size();
  return n;
}

// A view, not a copy: the string must outlive the span and stay unmodified while it is in use.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

VerityBuffer BufferOf(const TBytes& bytes) { return {static_cast<std::uint32_t>(bytes.size()), bytes.data()}; }

}  // namespace

std::string ListMessage(const std::string& concatenation, std::size_t components, std::size_t files) {
  std::string message;
  message.reserve(concatenation.size() + 8);
  message = concatenation;
  AppendCounts(message, components, files);
  return message;
}

void AppendCounts(std::string& concatenation, std::size_t components, std::size_t files) {
  AppendBe32(concatenation, components);
  AppendBe32(concatenation, files);
}

VerityReport* MakeReportList(const std::vector<CReportItem>& entries) {
  const std::size_t size = offsetof(VerityReport, items) + sizeof(VerityReportItem) * entries.size();
  auto* list = static_cast<VerityReport*>(std::malloc(size));
  if (!list) throw std::bad_alloc();
  // The count grows only after an item is filled in, so that VerityFreeReport, called when a later
  // allocation fails, meets complete entries only.
  list->count = 0;
  for (const CReportItem& entry : entries) {
    // The order must match the starts[] indexes used below. With method first, item.method is also
    // the address of the entry's whole block.
    const std::string* texts[] = {&entry.method, &entry.path, &entry.fid, &entry.kind, &entry.detail};
    std::size_t length = 0;
    // One more byte for each NUL: "SHA256", "a", "B", "path" and an empty detail need 7 + 2 + 2 +
    // 5 + 1 = 17 bytes.
    for (const std::string* text : texts) length += text->size() + 1;
    char* block = static_cast<char*>(std::malloc(length));
    if (!block) {
      VerityFreeReport(list);
      throw std::bad_alloc();
    }
    const char* starts[5];
    char* at = block;
    for (int i = 0; i < 5; ++i) {
      starts[i] = at;
      std::memcpy(at, texts[i]->data(), texts[i]->size());
      at += texts[i]->size();
      *at++ = '\0';
    }
    VerityReportItem& item = list->items[list->count];
    item.method = starts[0];
    item.path = starts[1];
    item.fid = starts[2];
    item.kind = starts[3];
    item.detail = starts[4];
    ++list->count;
  }
  return list;
}

namespace {

[[noreturn]] void ThrowOpenFailure(const std::string& path) {
  // Saved first, because building the message allocates and may change errno.
  const int error = errno;
  throw std::runtime_error("Can not open file \"" + std::string(path.c_str()) + "\" - " + std::strerror(error));
}

}  // namespace

void OpenForReading(const std::string& path, std::ifstream& stream) {
  stream.open(std::string(path.c_str()), std::ios::binary);
  if (!stream) ThrowOpenFailure(path);
}

void OpenForReading(const std::string& path, platform::CFileReader& reader) {
  if (!reader.Open(path)) ThrowOpenFailure(path);
}

int CheckIntegrity(const VerityBuffer& pubKey, const VerityBuffer& sealKey, const VerityBuffer& templateSource,
                   VerityReport** report, unsigned flags) {
  CTemplate tmpl;
  // The low 16 bits of the flags choose the store that reads the template.
  const auto store = CPropTreeFactory::Instance().Create(flags & 0xFFFF);
  if (!store) return VERITY_NOT_IMPLEMENTED;
  store->ParseSign(TextOf(templateSource), tmpl);
  const auto verifier = CVerifierFactory::Instance().Create("SHA256");
  if (!verifier) return VERITY_UNKNOWN_METHOD;

  std::vector<CReportItem> entries;
  std::string concatenation;
  // Room for the counts too: the list's signature covers the list and them.
  concatenation.reserve(ConcatenationSize(tmpl) + 8);
  // The key is made once for the whole check, and only when a signature is to
  // be verified (a list that does not hold needs none).
  bool keyLoaded = false;
  const auto loadKey = [&] {
    if (!keyLoaded) verifier->LoadPubKey(pubKey);
    keyLoaded = true;
  };
  // One reader for every file: its buffer is made once.
  platform::CFileReader reader;
  for (const CComponent& component : tmpl.components) {
    loadKey();
    // Each component's seals start the key stream from its beginning.
    verifier->SetSealKey(sealKey);
    for (const CFileItem& file : component.files) {
      // Appended before the file is verified, whatever the outcome: the list covers what the
      // template says, so a changed file alone does not also break the list.
      AppendEntry(concatenation, file);
      // A path that fails its seal is never opened; the entry is reported and the content skipped.
      if (!verifier->VerifyPath(file.path, file.psign)) {
        entries.push_back({file.path, file.fid, "SHA256", "path", ToHex(file.sign)});
        continue;
      }
      // Caught per file, so a missing or unreadable one becomes an entry and the check goes on.
      // Failures in parsing the template or loading the key still leave the function.
      try {
        OpenForReading(file.path, reader);
        if (!verifier->VerifyFile(reader, file.sign))
          entries.push_back({file.path, file.fid, "SHA256", "content", ToHex(file.sign)});
      } catch (const std::exception& e) {
        entries.push_back({file.path, file.fid, "SHA256", "error", e.what()});
      }
      reader.Close();
    }
  }

  const auto listVerifier = CVerifierFactory::Instance().Create("SHA512");
  if (!listVerifier) return VERITY_UNKNOWN_METHOD;
  // A verifier of its own starts the key stream from the beginning again, as the list signer does
  // in SignTemplates.
  listVerifier->SetSealKey(sealKey);
  bool listHolds = listVerifier->VerifyPath(concatenation, tmpl.sign);
  if (listHolds) {
    // The seal alone can be recomputed by anyone who has read one template (the
    // key stream is the same for every template); the maker's signature cannot.
    // Its message is the list and the counts, verified where the list lies.
    loadKey();
    // The counts may be added only now, since the seal verified above covers the concatenation
    // without them.
    AppendCounts(concatenation, tmpl.components.size(), FileCount(tmpl));
    listHolds = verifier->VerifyBytes(AsBytes(concatenation), tmpl.lsign);
  }
  // A broken seal and a broken signature give the same single entry, with the list's seal as its
  // detail.
  if (!listHolds) entries.push_back({"esign", "-", "SHA512", "content", ToHex(tmpl.sign)});

  if (entries.empty()) return VERITY_OK;
  if (report) *report = MakeReportList(entries);
  return VERITY_DIFFERENCES;
}

int SignTemplates(const VerityBuffer& privKey, const VerityBuffer* sealKey, const char* selectionText,
                  const VerityBuffer* sources, unsigned count, const VerityBuffer& output, unsigned flags,
                  const std::string& componentName) {
  CTemplate tmpl;
  const auto store = CPropTreeFactory::Instance().Create(flags & 0xFFFF);
  if (!store) return VERITY_NOT_IMPLEMENTED;
  const TSelection selection = selectionText ? ParseSelection(selectionText) : TSelection{};
  const auto signer = CSignerFactory::Instance().Create("SHA256");
  if (!signer) return VERITY_UNKNOWN_METHOD;
  if (count == 0 || !sources) throw std::runtime_error("No input template given");
  signer->LoadPrivKey(privKey);
  // A null buffer, a zero length or null data all turn sealing off.
  const bool sealing = sealKey && sealKey->length != 0 && sealKey->data;
  if (sealing) signer->SetSealKey(*sealKey);
  // All sources are parsed into the same template; its first component then gets the name and the
  // signatures.
  for (unsigned i = 0; i < count; ++i) store->ParseTemplate(sources[i], selection, tmpl);
  CComponent& component = tmpl.components.front();
  component.name = componentName;

  std::string concatenation;
  for (CFileItem& file : component.files) {
    {
      std::ifstream stream;
      OpenForReading(file.src, stream);
      // The content is read from src here but from path in CheckIntegrity, so a file can be signed
      // in one place and checked in another.
      signer->SignFile(stream, file.sign);
    }
    // An entry with an empty path keeps its content signature but gets no seal and no place in the
    // concatenation, though it still counts in the number of files.
    if (sealing && !file.path.empty()) {
      signer->SignPath(file.path, file.psign);
      AppendEntry(concatenation, file);
    }
  }
  if (sealing) {
    const auto listSigner = CSignerFactory::Instance().Create("SHA512");
    if (!listSigner) throw std::runtime_error("Unknown hash method (SignTemplate)");
    listSigner->SetSealKey(*sealKey);
    listSigner->SignPath(concatenation, tmpl.sign);
  }
  // SignFile reads a stream, hence the copy. Without sealing the concatenation is empty and the
  // message is just the eight count bytes.
  std::istringstream message(ListMessage(concatenation, tmpl.components.size(), component.files.size()));
  signer->SignFile(message, tmpl.lsign);

  // The high 16 bits choose the writer and are passed in place, not shifted down. An unknown kind
  // is found out before anything is written.
  const auto writer = CPropTreeFactory::Instance().Create(flags & 0xFFFF0000u);
  if (!writer) return VERITY_NOT_IMPLEMENTED;
  writer->WriteSign(tmpl, TextOf(output));
  return VERITY_OK;
}

CKeyPair GenerateKeyPair(unsigned modulusBits) {
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::InvertibleRSAFunction privateKey;
  privateKey.Initialize(random, modulusBits);  // public exponent left at its default, 17
  CryptoPP::ByteQueue privateQueue;
  CryptoPP::RSA::PrivateKey(privateKey).Save(privateQueue);
  CryptoPP::ByteQueue publicQueue;
  // The private key object also holds the modulus and the public exponent, so the public half is
  // taken from it.
  CryptoPP::RSA::PublicKey(privateKey).Save(publicQueue);
  CKeyPair pair;
  // The DER length is known only once the key has been saved to the queue, so each buffer is sized
  // from there.
  pair.privateKey.resize(privateQueue.MaxRetrievable());
  privateQueue.Get(pair.privateKey.data(), pair.privateKey.size());
  pair.publicKey.resize(publicQueue.MaxRetrievable());
  publicQueue.Get(pair.publicKey.data(), pair.publicKey.size());
  return pair;
}

}  // namespace verity
