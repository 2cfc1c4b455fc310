// The streams the XML import reads from and the export writes to, chosen by the
// request kind: a file, a caller's memory buffer, or the compressed container in
// a caller's buffer. One stream serves one load or save on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodestore/counted-ptr.h"
#include "nodestore/nodestore.h"
#include "nodestore/z-container.h"

namespace nodestore {

class CNodeStream {
 public:
  virtual ~CNodeStream() = default;
  virtual HRESULT OpenWrite(void* target, std::uint32_t length) = 0;
  virtual HRESULT OpenRead(void* target, std::uint32_t length) = 0;
  virtual bool IsOpen() const = 0;
  // Writes the number of bytes produced where the stream knows it.
  virtual HRESULT Close(std::uint32_t* length) = 0;
  virtual HRESULT Write(const void* data, std::uint32_t length) = 0;
  virtual HRESULT Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) = 0;
  virtual HRESULT GetBufferSize(std::uint32_t* size) = 0;
  // Ends a write that must not take effect (a save that failed part way).
  virtual void Abandon() {
    std::uint32_t length = 0;
    Close(&length);
  }
};

using CStreamPtr = CCountedPtr<CNodeStream>;

// Kind 1 file, 2 memory, 3 compressed memory; any other kind E_INVALIDARG. The
// new stream replaces the one the holder held.
HRESULT CreateNodeStream(const NsIoRequest& request, CStreamPtr& holder);

// A file opened by path. Here paths have no length limit, so the long form is
// the absolute path (made against the current folder) with trailing spaces cut.
class CLongPathFile {
 public:
  static std::string MakeLongPath(const std::u16string& path);
};

// Reads a file as it is; writes a new file beside the target and puts it in
// the target's place only when everything was written, so a failed save leaves
// the old file whole. Writes are gathered in a 102400-byte buffer.
class CFileNodeStream : public CNodeStream {
 public:
  static constexpr std::uint32_t kBufferSize = 102400;
  CFileNodeStream();
  ~CFileNodeStream() override;
  HRESULT OpenWrite(void* target, std::uint32_t length) override;
  HRESULT OpenRead(void* target, std::uint32_t length) override;
  bool IsOpen() const override { return m_fd >= 0; }
  HRESULT Close(std::uint32_t* length) override;
  HRESULT Write(const void* data, std::uint32_t length) override;
  HRESULT Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) override;
  HRESULT GetBufferSize(std::uint32_t* size) override {
    *size = kBufferSize;
    return S_OK;
  }
  void Abandon() override;

 private:
  HRESULT Flush();
  HRESULT WriteAll(const std::uint8_t* data, std::size_t length);

  std::vector<std::uint8_t> m_buffer;
  int m_fd = -1;
  bool m_writing = false;
  HRESULT m_failure = S_OK;
  std::string m_path;
  std::string m_tempPath;
};

// Reads a caller's buffer. The last piece loses its trailing zero bytes, so a
// text passed with its terminator reads without it; a UTF-16 or binary source
// that ends in zero bytes loses them too. Writing is not offered (E_NOTIMPL).
class CMemoryNodeStream : public CNodeStream {
 public:
  static constexpr std::uint32_t kBufferSize = 102400;
  HRESULT OpenWrite(void*, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT OpenRead(void* target, std::uint32_t length) override;
  bool IsOpen() const override { return true; }
  HRESULT Close(std::uint32_t* length) override;
  HRESULT Write(const void*, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) override;
  HRESULT GetBufferSize(std::uint32_t* size) override {
    *size = kBufferSize;
    return S_OK;
  }

 private:
  const std::uint8_t* m_pos = nullptr;
  std::uint32_t m_left = 0;
};

// The compressed container in a caller's buffer. Reads fill the caller's
// buffer until the data ends.
class CCompressedNodeStream : public CNodeStream {
 public:
  HRESULT OpenWrite(void* target, std::uint32_t length) override;
  HRESULT OpenRead(void* target, std::uint32_t length) override;
  bool IsOpen() const override { return true; }
  HRESULT Close(std::uint32_t* length) override;
  HRESULT Write(const void* data, std::uint32_t length) override;
  HRESULT Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) override;
  HRESULT GetBufferSize(std::uint32_t* size) override {
    *size = CZContainer::kBufferSize;
    return S_OK;
  }

 private:
  CZMemoryContainer m_compress;
  CZMemoryContainer m_decompress;
  int m_mode = 0;  // 0 closed, 1 writing, 2 reading
};

}  // namespace nodestore
