// The clipboard: its Windows rules headless, and text both ways with another X
// client through the CLIPBOARD selection under Xvfb.
#include "platform/ui/desktop/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/errors.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

namespace {

// Checks the clipboard by copying and pasting through its own calls, first within the process and
// then against a second X client. Put and Take wrap one full open, use and close cycle, and
// WideBlock and WideText convert between strings and global blocks. In the X11 fixture, Paste
// plays the other program that reads the selection, while a thread in the test plays the one that
// owns it. Closing the clipboard is what publishes the text, so a paste by the peer has to come
// after Put.
HGLOBAL WideBlock(const std::wstring& text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, (text.size() + 1) * sizeof(wchar_t));
  auto* p = static_cast<wchar_t*>(GlobalLock(block));
  std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  return block;
}

std::wstring WideText(HANDLE block) {
  // A marker instead of a null dereference, so a missing block shows up as a readable mismatch in
  // the caller.
  if (!block) return L"<null>";
  std::wstring text = static_cast<const wchar_t*>(GlobalLock(block));
  GlobalUnlock(block);
  return text;
}

// The block is not freed here, because a successful SetClipboardData takes it over. A failed
// ASSERT leaves Put but not the test that called it.
void Put(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_NE(SetClipboardData(CF_UNICODETEXT, WideBlock(text)), nullptr);
  ASSERT_TRUE(CloseClipboard());
}

std::wstring Take() {
  if (!OpenClipboard(nullptr)) return L"<not opened>";
  // WideText copies the string while the clipboard is open; the block is valid only until it is
  // closed.
  std::wstring text = WideText(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
  return text;
}

TEST(ClipboardHeadless, KeepsTextUnderWindowsRules) {
  setenv("KELVO_UI_HEADLESS", "1", 1);
  // Nothing works on a clipboard the thread has not opened.
  SetLastError(0);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  // A refused block stays with the caller, which is why it is freed below, unlike the accepted
  // one.
  HGLOBAL stray = WideBlock(L"x");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, stray), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_FALSE(CloseClipboard());
  GlobalFree(stray);

  // Set and got back: the same block, and the text in the other text formats.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL block = WideBlock(L"Hello");
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), block);
  // Only CF_UNICODETEXT was set; GetClipboardData encodes the CF_TEXT form on request and keeps it
  // as a block of its own.
  HANDLE ansi = GetClipboardData(CF_TEXT);
  ASSERT_NE(ansi, nullptr);
  EXPECT_STREQ(static_cast<const char*>(GlobalLock(ansi)), "Hello");
  GlobalUnlock(ansi);

  // Another thread cannot open it meanwhile.
  std::thread([] {
    // The last error belongs to a thread, so it is read inside this one. The join comes before
    // CloseClipboard, so the attempt is made while the clipboard is still held.
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }).join();
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(Take(), L"Hello");

  // Emptied: nothing, in any format.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, nullptr), nullptr);  // no delayed rendering
  ASSERT_TRUE(CloseClipboard());
}

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before a server is started when the helper reports that the test already ran in its
    // own process.
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    std::string error;
    // The server has to be up before the display check and before the peer connects. A fatal
    // failure here keeps the test body from running.
    ASSERT_TRUE(m_xvfb.Start(&error)) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    m_peer = std::make_unique<CXClient>();
    ASSERT_TRUE(m_peer->Ok());
  }

  // What another client pastes: the selection converted to `target`.
  std::string Paste(const char* target, xcb_atom_t* type) {
    xcb_connection_t* c = m_peer->Conn();
    const xcb_window_t win = m_peer->MakeWindow(0);
    const xcb_atom_t property = m_peer->Atom("PEER_PASTE");
    xcb_convert_selection(c, win, m_peer->Atom("CLIPBOARD"), m_peer->Atom(target), property, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_generic_event_t* e =
        m_peer->WaitEvent([](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY; });
    if (!e) return "<no answer>";
    const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
    // Noted before the event is freed; a property of None is how an owner refuses a conversion.
    const bool refused = n->property == XCB_ATOM_NONE;
    free(e);
    if (refused) return "<refused>";
    // The 1 deletes the property once it has been read in full. The length counts 32-bit units, so
    // 1 << 20 allows 4 MiB.
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 1, win, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                     nullptr);
    std::string bytes(static_cast<const char*>(xcb_get_property_value(r)),
                      static_cast<std::size_t>(xcb_get_property_value_length(r)));
    *type = r->type;
    free(r);
    return bytes;
  }

  // Declared before the peer, so it is destroyed after it and the peer's connection closes while
  // the server still exists.
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_peer;
};

TEST_F(ClipboardX11, TextGoesToAndComesFromAnotherClient) {
  // Copied here, pasted there: UTF-8, and the targets offered.
  Put(L"\u041f\u0440\u0438\u0432\u0435\u0442, world");
  xcb_atom_t type = 0;
  // The six Cyrillic letters take two bytes each, so with ", world" the answer is 19 bytes.
  EXPECT_EQ(Paste("UTF8_STRING", &type), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, world");
  EXPECT_EQ(type, m_peer->Atom("UTF8_STRING"));
  const std::string targets = Paste("TARGETS", &type);
  ASSERT_EQ(type, static_cast<xcb_atom_t>(XCB_ATOM_ATOM));
  const auto* atoms = reinterpret_cast<const xcb_atom_t*>(targets.data());
  // The answer is an array of 4-byte atoms: the five that are offered arrive as 20 bytes. The type
  // is asserted first because the cast makes sense only for atoms.
  const std::vector<xcb_atom_t> offered(atoms, atoms + targets.size() / 4);
  EXPECT_NE(std::find(offered.begin(), offered.end(), m_peer->Atom("UTF8_STRING")), offered.end());
  EXPECT_EQ(Paste("image/png", &type), "<refused>");

  // Copied there (the peer owns the selection and serves it), pasted here.
  xcb_connection_t* c = m_peer->Conn();
  const xcb_window_t owner = m_peer->MakeWindow(0);
  xcb_set_selection_owner(c, owner, m_peer->Atom("CLIPBOARD"), XCB_CURRENT_TIME);
  // The peer and the clipboard use separate connections, so the new owner has to be known to the
  // server before Take asks for the text.
  m_peer->Sync();
  const std::string text = "Zdravo sv\xC4\x9Bte \xD0\xBC\xD0\xB8\xD1\x80";
  const xcb_atom_t utf8 = m_peer->Atom("UTF8_STRING");
  std::atomic<bool> stop{false};
  // Take blocks until its request is answered, so the peer must serve from another thread.
  std::thread server([&] {
    while (!stop) {
      // The 200 ms limit lets the loop look at stop again when no request arrives.
      xcb_generic_event_t* e = m_peer->WaitEvent(
          [](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_SELECTION_REQUEST; },
          std::chrono::milliseconds(200));
      if (!e) continue;
      const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.time = r->time;
      // Refusal is the default; a UTF8_STRING request replaces it with the property that was
      // filled.
      n.property = XCB_ATOM_NONE;
      if (r->target == utf8) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, r->requestor, r->property, utf8, 8,
                            static_cast<uint32_t>(text.size()), text.data());
        n.property = r->property;
      }
      // Sent after the property is written, since the requestor reads it as soon as the
      // notification arrives.
      xcb_send_event(c, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
      xcb_flush(c);
      free(e);
    }
  });
  // The bytes C4 9B come back as the single character U+011B, which shows that the text was
  // decoded as UTF-8.
  EXPECT_EQ(Take(), L"Zdravo sv\u011Bte \u043C\u0438\u0440");
  // The thread uses this function's locals by reference, so it has to be stopped and joined before
  // they go out of scope.
  stop = true;
  server.join();
}

}  // namespace
