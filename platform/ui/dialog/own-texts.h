// The window layer's own texts: the buttons, captions, labels and messages
// of the dialogs the layer builds itself (message box, property sheets and
// wizards, the file, colour, folder and print dialogs, the credentials
// prompt), the items of the
// window menu it gives every top-level window, and the names of the months
// and weekdays its date controls show. Every one is kept here in
// both UI languages and looked up by the process's UI language
// (platform/resource/ui-language.h), so one run never mixes the two.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

namespace platform::ui {

enum class EOwnText : std::size_t {
  // Message box buttons.
  kBoxOk,
  kBoxCancel,
  kBoxYes,
  kBoxNo,
  // Property sheets and wizards.
  kSheetOk,
  kSheetCancel,
  kSheetApply,
  kSheetHelp,
  kSheetClose,
  kSheetPropertiesPrefix,  // put before the caption under PSH_PROPTITLE
  kWizardBack,
  kWizardNext,
  kWizardFinish,
  // File dialogs.
  kFileOpenTitle,
  kFileSaveTitle,
  kFileFolder,
  kFileUp,
  kFileName,
  kFileOpen,
  kFileSave,
  kFileType,
  kFileCancel,
  kFileReadOnly,
  kFileColumnName,
  kFileColumnSize,
  kFileKilobytes,        // put after a size in kilobytes
  kFilePathNotFound,     // put after the path
  kFileNotFound,         // put after the path
  kFileCreatePrompt,     // put after the path
  kFileReplacePrompt,    // put after the path
  // Colour dialog.
  kColorTitle,
  kColorBasic,
  kColorCustom,
  kColorRed,
  kColorGreen,
  kColorBlue,
  kColorOk,
  kColorCancel,
  // Browse-for-folder dialog.
  kBrowseTitle,
  kBrowseOk,
  kBrowseCancel,
  kBrowseFolderNotFound,  // put after the typed path
  // Print dialog.
  kPrintTitle,
  kPrintQueue,
  kPrintPages,
  kPrintAll,
  kPrintFrom,
  kPrintTo,
  kPrintCopies,
  kPrintCount,
  kPrintCollate,
  kPrintOk,
  kPrintCancel,
  // Month calendars and date pickers: the months as a calendar's caption names
  // them, the months as a long date writes them (of the month), the weekdays
  // from Monday, and what follows a long date's year.
  kMonth1,
  kMonth2,
  kMonth3,
  kMonth4,
  kMonth5,
  kMonth6,
  kMonth7,
  kMonth8,
  kMonth9,
  kMonth10,
  kMonth11,
  kMonth12,
  kMonthOf1,
  kMonthOf2,
  kMonthOf3,
  kMonthOf4,
  kMonthOf5,
  kMonthOf6,
  kMonthOf7,
  kMonthOf8,
  kMonthOf9,
  kMonthOf10,
  kMonthOf11,
  kMonthOf12,
  kWeekday1,
  kWeekday2,
  kWeekday3,
  kWeekday4,
  kWeekday5,
  kWeekday6,
  kWeekday7,
  kLongDateYearSuffix,
  // The window menu (GetSystemMenu).
  kMenuRestore,
  kMenuMove,
  kMenuSize,
  kMenuMinimize,
  kMenuMaximize,
  kMenuClose,
  // The credentials prompt.
  kCredEnterTitle,       // the caption when no caption and no target is given
  kCredConnectTitle,     // put before the target
  kCredConnecting,       // put before the target
  kCredUserName,
  kCredPassword,
  kCredRemember,
  kCredLogonFailed,
  kCredOk,
  kCredCancel,
  kCount
};

// The text in the given language (kLangEnglish gives English, any other
// value Russian).
const char32_t* OwnText(EOwnText id, WORD language);
// The text in the process's UI language.
const char32_t* OwnText(EOwnText id);
// The same as a wide string, for the calls that take one.
std::wstring OwnTextW(EOwnText id);

}  // namespace platform::ui
