// Global memory blocks and the stream over them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/com/objidl.h"

namespace {

LARGE_INTEGER Move(LONGLONG v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}
ULARGE_INTEGER Size(ULONGLONG v) {
  ULARGE_INTEGER u;
  u.QuadPart = v;
  return u;
}

HGLOBAL BlockWith(UINT flags, const std::string& bytes) {
  HGLOBAL h = GlobalAlloc(flags, bytes.size());
  void* p = GlobalLock(h);
  std::memcpy(p, bytes.data(), bytes.size());
  GlobalUnlock(h);
  return h;
}

std::string BlockBytes(HGLOBAL h) {
  const SIZE_T n = GlobalSize(h);
  const auto* p = static_cast<const char*>(GlobalLock(h));
  std::string s(p ? p : "", p ? n : 0);
  GlobalUnlock(h);
  return s;
}

std::string ReadAll(IStream* s, ULONG chunk = 3) {
  std::string out;
  char buffer[16];
  for (;;) {
    ULONG got = 99;
    EXPECT_EQ(s->Read(buffer, chunk, &got), S_OK);
    if (!got) return out;
    out.append(buffer, got);
  }
}

TEST(GlobalMemoryTest, BlocksAreResizedInPlaceOrMovedWhenAllowed) {
  // A fixed block cannot grow past its room without leave to move.
  HGLOBAL fixed = GlobalAlloc(GPTR, 8);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalReAlloc(fixed, 1 << 20, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalSize(fixed), 8u);
  std::memcpy(GlobalLock(fixed), "fixed!!!", 8);
  HGLOBAL moved = GlobalReAlloc(fixed, 1 << 20, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalLock(moved), moved);  // still fixed: its handle is its address
  EXPECT_EQ(GlobalSize(moved), static_cast<SIZE_T>(1 << 20));
  EXPECT_EQ(BlockBytes(moved).substr(0, 10), std::string("fixed!!!\0\0", 10));
  if (moved != fixed) {
    EXPECT_EQ(GlobalSize(fixed), 0u);  // the old address names nothing
  }
  EXPECT_EQ(GlobalFree(moved), nullptr);

  // A movable block keeps its handle; what it grows by is zeroed.
  HGLOBAL h = BlockWith(GMEM_MOVEABLE, "kelvo");
  EXPECT_EQ(GlobalReAlloc(h, 9, 0), h);
  EXPECT_EQ(BlockBytes(h), std::string("kelvo\0\0\0\0", 9));
  EXPECT_EQ(GlobalReAlloc(h, 2, 0), h);
  EXPECT_EQ(BlockBytes(h), "ke");
  EXPECT_EQ(GlobalFree(h), nullptr);

  int local = 0;
  EXPECT_EQ(GlobalReAlloc(&local, 4, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HGlobalStreamTest, ReadSeekWriteOverTheCallersBlock) {
  HGLOBAL block = BlockWith(GMEM_MOVEABLE, "ABCDEF");
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &s), S_OK);

  // {origin, move, expected result, expected position}
  struct Row {
    DWORD origin;
    LONGLONG move;
    HRESULT result;
    ULONGLONG position;
  };
  constexpr auto kSeeks = std::to_array<Row>({
      {STREAM_SEEK_SET, 2, S_OK, 2},
      {STREAM_SEEK_CUR, 3, S_OK, 5},
      {STREAM_SEEK_CUR, -6, STG_E_INVALIDFUNCTION, 5},  // before the start: refused, position kept
      {STREAM_SEEK_END, -1, S_OK, 5},
      {STREAM_SEEK_END, 0, S_OK, 6},
      {STREAM_SEEK_SET, 10, S_OK, 10},  // past the end is allowed
      {7, 0, STG_E_INVALIDFUNCTION, 10},
      {STREAM_SEEK_SET, 0, S_OK, 0},
  });
  for (std::size_t i = 0; i < kSeeks.size(); ++i) {
    ULARGE_INTEGER at = Size(12345);
    EXPECT_EQ(s->Seek(Move(kSeeks[i].move), kSeeks[i].origin, &at), kSeeks[i].result) << "row " << i;
    s->Seek(Move(0), STREAM_SEEK_CUR, &at);
    EXPECT_EQ(at.QuadPart, kSeeks[i].position) << "row " << i;
  }

  EXPECT_EQ(ReadAll(s), "ABCDEF");  // the last read is short, then empty
  // A write past the end fills the gap with zeros and grows the caller's block.
  s->Seek(Move(8), STREAM_SEEK_SET, nullptr);
  ULONG written = 0;
  EXPECT_EQ(s->Write("xy", 2, &written), S_OK);
  EXPECT_EQ(written, 2u);
  STATSTG stat;
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(s->Stat(&stat, 0x10), STG_E_INVALIDFLAG);
  HGLOBAL under = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s, &under), S_OK);
  EXPECT_EQ(under, block);
  EXPECT_EQ(BlockBytes(block), std::string("ABCDEF\0\0xy", 10));

  // Shrinking and growing again: the regrown part reads as zeros.
  EXPECT_EQ(s->SetSize(Size(3)), S_OK);
  EXPECT_EQ(s->SetSize(Size(5)), S_OK);
  s->Seek(Move(0), STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(ReadAll(s), std::string("ABC\0\0", 5));

  EXPECT_EQ(s->LockRegion(Size(0), Size(1), 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->Release(), 0u);
  // Not asked to free it: the block outlives the stream.
  EXPECT_EQ(GlobalSize(block), 5u);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(HGlobalStreamTest, ClonesShareBytesAndTheLastFreesTheBlock) {
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(s->Write("hello", 5, nullptr), S_OK);
  IStream* clone = nullptr;
  ASSERT_EQ(s->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Write(" world", 6, nullptr), S_OK);
  EXPECT_EQ(ReadAll(clone), "hello world");  // its own position, the same bytes
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(clone, &block), S_OK);

  // Copied into a second stream over a fresh block.
  IStream* copy = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &copy), S_OK);
  s->Seek(Move(6), STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER read = Size(0), written = Size(0);
  EXPECT_EQ(s->CopyTo(copy, Size(100), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 5u);
  EXPECT_EQ(written.QuadPart, 5u);
  copy->Seek(Move(0), STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(ReadAll(copy), "world");
  copy->Release();

  void* unknown = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(unknown, static_cast<void*>(s));
  s->Release();
  GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(s->QueryInterface(other, &unknown), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);

  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(GlobalSize(block), 11u);  // the clone still holds it
  EXPECT_EQ(clone->Release(), 0u);
  SetLastError(0);
  EXPECT_EQ(GlobalSize(block), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Refused: a block that is not one, and a stream of another kind.
  int local = 0;
  IStream* none = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(CreateStreamOnHGlobal(&local, FALSE, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(GetHGlobalFromStream(nullptr, &block), E_INVALIDARG);
}

}  // namespace
