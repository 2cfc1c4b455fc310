// The wizards' data-exchange error hooks: when a dialog's or page's field cannot
// be read into its variable, breaks its limits, or leaves a required name empty,
// the hook selects the field's whole text, shows the message in the wizard's
// message box (caption 104, error icon) over the window, and gives the field the
// focus once the box is closed. Texts: 215 "Неправильное значение.", 216 (the
// same with "%d" minimum and "%d" maximum) for an integer out of range, 217 for
// an empty name. The field is looked up by its id each time.
#pragma once

#include <string>

#include "platform/ui/user/winuser.h"

namespace ob_wzd {

inline constexpr UINT kStrBadValue = 215;
inline constexpr UINT kStrOutOfRange = 216;
inline constexpr UINT kStrEmptyName = 217;

// What an exchange says of a value that broke its limits; only the part the
// kind names is meaningful.
struct ExchangeData {
  enum Kind { None = 0, Text = 1, Integer = 2, Float = 3, Double = 4 };
  Kind kind = None;
  struct {
    int value = 0, minimum = 0, maximum = 0;
  } integer;
  struct {
    int length = 0, maximum = 0;
  } text;
  struct {
    double value = 0, minimum = 0, maximum = 0;
  } number;
};

class CInputErrorReporter {
 public:
  virtual ~CInputErrorReporter() = default;

  virtual void OnDataExchangeError(UINT id, bool saving);
  virtual void OnDataValidateError(UINT id, bool saving, const ExchangeData& data);
  virtual void OnEmptyNameError(UINT id, bool saving);

 protected:
  // The dialog or page whose field it is (the box's owner).
  virtual HWND ReporterWindow() const = 0;
  void ShowInputError(UINT id, const std::wstring& text);
};

}  // namespace ob_wzd
