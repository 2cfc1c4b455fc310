// A password typed into the framework's password field leaves no copy in freed
// memory, in UTF-8 or wide form (platform/ui/testing/freed-memory.h looks into
// every block going back while a test watches for the text).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libui/controls.h"
#include "libui/testing/fixture.h"
#include "platform/ui/testing/freed-memory.h"

using platform::ui::testing::CFreedMemoryWatch;

namespace {

class PasswordWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ui::testing::kFreedMemoryWatched) GTEST_SKIP() << platform::ui::testing::kFreedMemoryUnwatched;
    ui_test::use_headless_layer();
    m = &ui_test::test_manager();
    ui::register_controls(*m);
    w = std::dynamic_pointer_cast<ui::window>(m->create("form"));
    ASSERT_TRUE(w);
    w->set_visible(true);
    SetForegroundWindow(w->hwnd());
    m->set_focus(w);
    ui_test::pump();
  }
  void TearDown() override {
    if (m) m->set_focus({});
  }
  // A field in a parameter row; the password is typed character by character
  // into its edit child, as a keyboard in any layout would.
  std::shared_ptr<ui::ob_password> type_into_field(const wchar_t* password) {
    auto row = m->create_from("row",
                              ui::json::parse(R"({"type": "ob_parameter", "state": "password",
                                                  "password": {"rect": [10, 10, 260, 60]}})")
                                  .as_object(),
                              w);
    auto field = std::dynamic_pointer_cast<ui::ob_password>(row ? row->find("/value") : nullptr);
    if (!field) return {};
    w->request_layout({});
    m->set_focus(field);
    if (!field->edit()) return {};
    for (const wchar_t* c = password; *c; ++c) PostMessageW(field->edit(), WM_CHAR, static_cast<WPARAM>(*c), 0);
    ui_test::pump();
    return field;
  }
  ui::manager* m = nullptr;
  std::shared_ptr<ui::window> w;
};

struct secret {
  const wchar_t* wide;
  const char* utf8;
};
// Long enough to grow on the heap, and short enough to stay inside a string.
const secret kSecrets[] = {
    {L"Tr0ub4dor&3-correct-horse-пароль-ёж", "Tr0ub4dor&3-correct-horse-пароль-ёж"},
    {L"Zq7ж", "Zq7ж"},
};

TEST_F(PasswordWipe, ATypedPasswordIsGoneFromFreedMemoryWhenItsEditEnds) {
  for (const auto& s : kSecrets) {
    SCOPED_TRACE(std::wcslen(s.wide));  // the length, never the text
    CFreedMemoryWatch watch(s.wide, s.utf8);
    auto field = type_into_field(s.wide);
    ASSERT_TRUE(field);
    // Read back whole, without a copy.
    EXPECT_TRUE(std::string_view(field->secret().data(), field->secret().size()) == s.utf8);
    // The edit ends (its buffer is emptied and goes), then the field goes.
    m->set_focus(w);
    EXPECT_EQ(field->edit(), nullptr);
    ui_test::pump();
    EXPECT_EQ(watch.Found(), 0) << "after the edit ended";
    field->parent()->remove_from_parent();
    field.reset();
    ui_test::pump();
    EXPECT_EQ(watch.Found(), 0) << "after the field went";
  }
}

TEST_F(PasswordWipe, SavingAndTheClearButtonWipeWhatWasTyped) {
  for (const bool by_saving : {true, false}) {
    const auto& s = kSecrets[0];
    CFreedMemoryWatch watch(s.wide, s.utf8);
    auto field = type_into_field(s.wide);
    ASSERT_TRUE(field);
    if (by_saving) {
      m->set_focus(w);
      field->set_saved(true);
    } else {
      ui::mouse::event_t click;
      click.type = ui::mouse::event_t::click;
      click.buttons = ui::mouse::event_t::left;
      field->find("/toolbar/clear")->raise_mouse_event(click);
      m->set_focus(w);
    }
    EXPECT_TRUE(field->secret().empty());
    // Nothing of it is left in the field's own buffers either.
    const auto& kept = field->secret();
    EXPECT_EQ(memmem(kept.data(), kept.capacity(), s.utf8, std::strlen(s.utf8)), nullptr);
    ui_test::pump();
    field->parent()->remove_from_parent();
    field.reset();
    ui_test::pump();
    EXPECT_EQ(watch.Found(), 0) << (by_saving ? "saved" : "cleared");
  }
}

}  // namespace
