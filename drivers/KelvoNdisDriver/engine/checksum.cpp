#include "drivers/KelvoNdisDriver/engine/checksum.h"

#include <cstring>

namespace kndis {

std::uint32_t OnesSum(const std::uint8_t* data, std::size_t length, std::uint32_t sum) {
  std::uint64_t total = sum;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) {
    std::uint16_t word;
    std::memcpy(&word, data + i, 2);
    total += word;
  }
  if (i < length) total += data[i];
  while (total >> 32) total = (total & 0xFFFFFFFFu) + (total >> 32);
  return static_cast<std::uint32_t>(total);
}

std::uint16_t FoldComplement(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t IpHeaderChecksum(const std::uint8_t* header, std::size_t length) {
  return FoldComplement(OnesSum(header, length));
}

std::uint16_t TransportChecksum(const std::uint8_t* ipHeader, const std::uint8_t* segment, std::size_t length) {
  std::uint8_t pseudo[12];
  std::memcpy(pseudo, ipHeader + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = ipHeader[9];
  pseudo[10] = static_cast<std::uint8_t>(length >> 8);
  pseudo[11] = static_cast<std::uint8_t>(length);
  return FoldComplement(OnesSum(segment, length, OnesSum(pseudo, sizeof pseudo)));
}

std::uint16_t ChecksumUpdate16(std::uint16_t checksum, std::uint16_t oldField, std::uint16_t newField) {
  std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
  sum += static_cast<std::uint16_t>(~oldField);
  sum += newField;
  return FoldComplement(sum);
}

std::uint16_t ChecksumUpdate32(std::uint16_t checksum, std::uint32_t oldField, std::uint32_t newField) {
  std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
  sum += static_cast<std::uint16_t>(~oldField) + static_cast<std::uint16_t>(~(oldField >> 16));
  sum += (newField & 0xFFFFu) + (newField >> 16);
  return FoldComplement(sum);
}

void SetIpHeaderChecksum(std::uint8_t* header) {
  std::size_t length = (header[0] & 0x0F) * 4u;
  header[10] = header[11] = 0;
  std::uint16_t sum = IpHeaderChecksum(header, length);
  std::memcpy(header + 10, &sum, 2);
}

}  // namespace kndis
