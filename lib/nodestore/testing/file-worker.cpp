// A second process on one node-tree file, for the tests.
//   file-worker cycle <file> <rounds> <tag>   load, add a node <tag><n>, save, n times;
//                                             exit 1 at the first failure
//   file-worker hold <file> <ready-file>      take the file's lock, write "held" to the
//                                             ready file, hold the lock until stdin
//                                             closes; or write "failed <hresult>", exit 1
// "--uid N" in front runs the worker as user N.
#include <fstream>
#include <iostream>
#include <string>

#include "nodestore/nodestore.h"
#include "nodestore/xml-import.h"
#include "platform/base/testing/run_as.h"
#include "platform/base/utf16.h"

namespace {

std::u16string U16(const std::string& text) { return platform::utf16::Encode(std::wstring(text.begin(), text.end())); }

int Cycle(const std::u16string& file, int rounds, const std::string& tag) {
  for (int i = 0; i < rounds; ++i) {
    NsTree tree = 0;
    NsCreateTree(&tree);
    NsIoRequest load;
    load.kind = NsIoFile;
    load.target = const_cast<char16_t*>(file.c_str());
    load.tree = tree;
    HRESULT hr = NsLoad(&load);
    if (FAILED(hr)) {
      std::cerr << "load " << i << ": " << std::hex << hr << "\n";
      return 1;
    }
    NsNode node = 0;
    const std::u16string path = U16(tag + std::to_string(i));
    NsCreateNode(tree, path.c_str(), 1, &node);
    NsSetValue(node, u"by", U16(tag).c_str(), NsTypeText);
    NsIoRequest save = load;
    save.selectionFlags = NsEnumDescendants;
    hr = NsSave(&save);
    if (FAILED(hr)) {
      std::cerr << "save " << i << ": " << std::hex << hr << "\n";
      return 1;
    }
    NsDeleteTree(tree);
  }
  return 0;
}

int Hold(const std::u16string& file, const std::string& ready) {
  nodestore::CNamedFileLock lock;
  NsIoRequest request;
  request.kind = NsIoFile;
  request.target = const_cast<char16_t*>(file.c_str());
  const HRESULT hr = lock.Acquire(request, 1000);
  if (FAILED(hr)) {
    std::ofstream(ready) << "failed " << std::hex << static_cast<std::uint32_t>(hr);
    return 1;
  }
  std::ofstream(ready) << "held";
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!platform_test::TakeUidSwitch(argc, argv)) return 3;
  if (argc == 5 && std::string(argv[1]) == "cycle") return Cycle(U16(argv[2]), std::stoi(argv[3]), argv[4]);
  if (argc == 4 && std::string(argv[1]) == "hold") return Hold(U16(argv[2]), argv[3]);
  std::cerr << "usage: file-worker cycle <file> <rounds> <tag> | hold <file> <ready-file>\n";
  return 2;
}
