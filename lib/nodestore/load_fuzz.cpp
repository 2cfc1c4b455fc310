// libFuzzer entry for what the node store reads from files others may have
// written: the XML import (first input byte even) and the compressed container
// around it (odd), loaded into a fresh tree, then saved back to memory so that
// what the import made is walked once. A crash, a sanitizer report, a leak or
// a hang is a fault; the load's result is not judged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodestore/nodestore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> source(data + 1, data + size);
  NsTree tree = 0;
  if (NsCreateTree(&tree) != 0) return 0;
  NsIoRequest load;
  load.kind = (data[0] & 1) ? NsIoCompressedMemory : NsIoMemory;
  load.target = source.data();
  load.length = static_cast<std::uint32_t>(source.size());
  load.tree = tree;
  if (NsLoad(&load) == 0) {
    std::vector<std::uint8_t> out(1 << 16);
    NsIoRequest save;
    save.kind = NsIoMemory;
    save.target = out.data();
    save.length = static_cast<std::uint32_t>(out.size());
    save.tree = tree;
    (void)NsSave(&save);
  }
  NsDeleteTree(tree);
  return 0;
}
