// The stream over a global memory block.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/com/objidl.h"

namespace {

// What the clones of one stream share: the block and the stream's size.
struct CShared {
  // Guards the block handle and the size, which any clone may change.
  std::mutex lock;
  HGLOBAL block = nullptr;
  // When set, the block is freed along with the last stream that shares this state.
  bool owned = false;
  ULONGLONG size = 0;
  ~CShared() {
    if (owned) GlobalFree(block);
  }

  // Under the lock: the block resized to `bytes`.
  bool Resize(ULONGLONG bytes) {
    // The resize may return another handle, so callers must use the stored one afterwards. On
    // failure the old block and size stay in force. GMEM_ZEROINIT clears only memory added to the
    // block, not bytes it already had past the stream's end.
    HGLOBAL resized = GlobalReAlloc(block, static_cast<SIZE_T>(bytes), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!resized) return false;
    // A part that was in the block beyond the old stream size is zeroed, so a
    // grown stream never shows stale bytes.
    if (bytes > size) {
      if (auto* p = static_cast<BYTE*>(GlobalLock(resized))) {
        std::memset(p + size, 0, static_cast<std::size_t>(bytes - size));
        GlobalUnlock(resized);
      }
    }
    block = resized;
    size = bytes;
    return true;
  }
};

// A COM stream over a memory block. Clones share the block and its size through CShared, while
// each has its own position and reference count. Read and Write hold the shared lock until their
// copy is done, so a resize through one clone cannot move the block while another is copying.
class CHGlobalStream final : public IStream {
 public:
  CHGlobalStream(std::shared_ptr<CShared> shared, ULONGLONG position)
      : m_shared(std::move(shared)), m_position(position) {}
  virtual ~CHGlobalStream() = default;

  HGLOBAL Block() const {
    std::lock_guard guard(m_shared->lock);
    return m_shared->block;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The count is kept in a local because no member may be touched after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(m_shared->lock);
    // The position can lie past the end after a seek or a shrink, and a plain unsigned subtraction
    // would then wrap. With size 10 and position 15 nothing is left, so the read succeeds with 0
    // bytes.
    const ULONGLONG left = m_shared->size > m_position ? m_shared->size - m_position : 0;
    const auto n = static_cast<ULONG>(std::min<ULONGLONG>(bytes, left));
    if (n) {
      auto* p = static_cast<const BYTE*>(GlobalLock(m_shared->block));
      if (!p) return E_FAIL;
      std::memcpy(buffer, p + m_position, n);
      GlobalUnlock(m_shared->block);
      m_position += n;
    }
    if (read) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && bytes) return STG_E_INVALIDPOINTER;
    if (!bytes) return S_OK;
    std::lock_guard guard(m_shared->lock);
    // Writing past the end grows the stream first, and Resize zeroes the gap: with size 10 and
    // position 15, writing 5 bytes gives size 20 with bytes 10 to 14 zero.
    const ULONGLONG end = m_position + bytes;
    if (end > m_shared->size && !m_shared->Resize(end)) return STG_E_MEDIUMFULL;
    auto* p = static_cast<BYTE*>(GlobalLock(m_shared->block));
    if (!p) return E_FAIL;
    std::memcpy(p + m_position, buffer, bytes);
    GlobalUnlock(m_shared->block);
    // Moved only after the copy, so a failed write leaves the position where it was.
    m_position = end;
    if (written) *written = bytes;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    LONGLONG base = 0;
    {
      std::lock_guard guard(m_shared->lock);
      switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_shared->size); break;
        default: return STG_E_INVALIDFUNCTION;
      }
    }
    const LONGLONG target = base + move.QuadPart;
    // A target before the start is refused and the position kept; one past the end is accepted
    // without growing the stream. With size 10, moving -3 from the end gives 7.
    if (target < 0 || (move.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<ULONGLONG>(target);
    if (position) position->QuadPart = m_position;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    std::lock_guard guard(m_shared->lock);
    if (size.QuadPart == m_shared->size) return S_OK;
    // The position stays as it is, even when the stream shrinks below it.
    return m_shared->Resize(size.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    BYTE chunk[4096];
    ULONGLONG left = bytes.QuadPart;
    while (left) {
      ULONG got = 0;
      // Read releases the shared lock before the target is written. Holding it across both calls
      // would deadlock when the target is a clone of this stream, since the mutex is not
      // recursive. A copy of 10000 bytes goes in chunks of 4096, 4096 and 1808.
      HRESULT hr = Read(chunk, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof chunk)), &got);
      if (FAILED(hr)) return hr;
      // Reaching the end early is a success; the caller learns the shorter length from the counts.
      if (!got) break;
      if (read) read->QuadPart += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      if (written) written->QuadPart += put;
      if (FAILED(hr)) return hr;
      left -= got;
    }
    return S_OK;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  // Writes go straight into the block, so this succeeds without undoing any.
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // Both flags give the same result, as no name is ever filled in.
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    std::lock_guard guard(m_shared->lock);
    stat->cbSize.QuadPart = m_shared->size;
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }

  HRESULT Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    *clone = new (std::nothrow) CHGlobalStream(m_shared, m_position);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Starts at one: creation and Clone hand that first reference to the caller without an AddRef.
  std::atomic<ULONG> m_refs{1};
  std::shared_ptr<CShared> m_shared;
  ULONGLONG m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  auto shared = std::make_shared<CShared>();
  if (block) {
    // GlobalSize returns 0 for an empty block as well as for a bad handle. Only the last error
    // tells them apart, so an older error must be cleared first.
    SetLastError(ERROR_SUCCESS);
    const SIZE_T size = GlobalSize(block);
    if (size == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
    shared->size = size;
  } else {
    block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!block) return E_OUTOFMEMORY;
  }
  shared->block = block;
  // Set only once nothing but the stream's own allocation remains, so a rejected handle is not
  // freed here.
  shared->owned = deleteOnRelease != FALSE;
  *stream = new CHGlobalStream(std::move(shared), 0);
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* block) {
  if (!block) return E_INVALIDARG;
  *block = nullptr;
  // Only streams of this class have a block to give; a null stream or another implementation ends
  // in E_INVALIDARG. The handle returned is not a copy, and a later resize may replace it.
  auto* own = dynamic_cast<CHGlobalStream*>(stream);
  if (!own) return E_INVALIDARG;
  *block = own->Block();
  return S_OK;
}
