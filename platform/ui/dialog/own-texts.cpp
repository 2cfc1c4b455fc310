// The window layer's own texts in both UI languages (see own-texts.h).
#include "platform/ui/dialog/own-texts.h"

#include <array>

#include "platform/resource/ui-language.h"

namespace platform::ui {
namespace {

// Holds the layer's texts as a compile-time table of Russian and English pairs and looks them up
// by position. An EOwnText value is used directly as the row index, so the table must follow the
// enum exactly, which a compile-time check enforces. The lookup that takes a language does the
// real work; the one without a language supplies the process's current one, and the wide-string
// form converts that result. The narrow lookups hand out pointers to string literals, so callers
// neither free them nor worry about their lifetime.
struct SOwnText {
  // Read only by the order check; lookups go by the row's position and never search for this
  // value.
  EOwnText id;
  // Also the text given for any language value other than kLangEnglish.
  const char32_t* russian;
  // May be empty, as for kLongDateYearSuffix, but not null: the order check rejects a null
  // pointer, while an empty literal passes.
  const char32_t* english;
};

// One row per text, in the order of EOwnText (checked below).
constexpr std::array<SOwnText, static_cast<std::size_t>(EOwnText::kCount)> kTexts{{
    {EOwnText::kBoxOk, U"ОК", U"OK"},
    {EOwnText::kBoxCancel, U"Отмена", U"Cancel"},
    {EOwnText::kBoxYes, U"&Да", U"&Yes"},
    {EOwnText::kBoxNo, U"&Нет", U"&No"},
    {EOwnText::kSheetOk, U"OK", U"OK"},
    {EOwnText::kSheetCancel, U"Отмена", U"Cancel"},
    {EOwnText::kSheetApply, U"&Применить", U"&Apply"},
    {EOwnText::kSheetHelp, U"Справка", U"Help"},
    {EOwnText::kSheetClose, U"Закрыть", U"Close"},
    {EOwnText::kSheetPropertiesPrefix, U"Свойства: ", U"Properties: "},
    {EOwnText::kWizardBack, U"< &Назад", U"< &Back"},
    {EOwnText::kWizardNext, U"&Далее >", U"&Next >"},
    {EOwnText::kWizardFinish, U"Готово", U"Finish"},
    {EOwnText::kFileOpenTitle, U"Открытие", U"Open"},
    {EOwnText::kFileSaveTitle, U"Сохранение", U"Save As"},
    {EOwnText::kFileFolder, U"&Папка:", U"&Folder:"},
    {EOwnText::kFileUp, U"Вверх", U"Up"},
    {EOwnText::kFileName, U"&Имя файла:", U"File &name:"},
    {EOwnText::kFileOpen, U"&Открыть", U"&Open"},
    {EOwnText::kFileSave, U"&Сохранить", U"&Save"},
    {EOwnText::kFileType, U"&Тип файлов:", U"Files of &type:"},
    {EOwnText::kFileCancel, U"Отмена", U"Cancel"},
    {EOwnText::kFileReadOnly, U"Только &чтение", U"&Read only"},
    {EOwnText::kFileColumnName, U"Имя", U"Name"},
    {EOwnText::kFileColumnSize, U"Размер", U"Size"},
    {EOwnText::kFileKilobytes, U" КБ", U" KB"},
    {EOwnText::kFilePathNotFound, U"\nПуть не найден. Проверьте правильность пути.",
     U"\nPath not found. Check that the path is correct."},
    {EOwnText::kFileNotFound, U"\nФайл не найден. Проверьте правильность имени файла.",
     U"\nFile not found. Check that the file name is correct."},
    {EOwnText::kFileCreatePrompt, U"\nЭтот файл не существует. Создать его?",
     U"\nThis file does not exist. Create it?"},
    {EOwnText::kFileReplacePrompt, U" уже существует.\nВы хотите заменить его?",
     U" already exists.\nDo you want to replace it?"},
    {EOwnText::kColorTitle, U"Цвет", U"Color"},
    {EOwnText::kColorBasic, U"&Основные цвета:", U"&Basic colors:"},
    {EOwnText::kColorCustom, U"&Дополнительные цвета:", U"&Custom colors:"},
    {EOwnText::kColorRed, U"&Красный:", U"&Red:"},
    {EOwnText::kColorGreen, U"&Зелёный:", U"&Green:"},
    {EOwnText::kColorBlue, U"&Синий:", U"&Blue:"},
    {EOwnText::kColorOk, U"OK", U"OK"},
    {EOwnText::kColorCancel, U"Отмена", U"Cancel"},
    {EOwnText::kBrowseTitle, U"Обзор папок", U"Browse for folder"},
    {EOwnText::kBrowseOk, U"OK", U"OK"},
    {EOwnText::kBrowseCancel, U"Отмена", U"Cancel"},
    {EOwnText::kBrowseFolderNotFound, U"\nПапка не найдена.", U"\nFolder not found."},
    {EOwnText::kPrintTitle, U"Печать", U"Print"},
    {EOwnText::kPrintQueue, U"&Принтер:", U"&Printer:"},
    {EOwnText::kPrintPages, U"Страницы", U"Page range"},
    {EOwnText::kPrintAll, U"&Все", U"&All"},
    {EOwnText::kPrintFrom, U"С&траницы с", U"Pa&ges from"},
    {EOwnText::kPrintTo, U"по", U"to"},
    {EOwnText::kPrintCopies, U"Копии", U"Copies"},
    {EOwnText::kPrintCount, U"&Число копий:", U"Number of &copies:"},
    {EOwnText::kPrintCollate, U"&Разобрать по копиям", U"C&ollate"},
    {EOwnText::kPrintOk, U"Печать", U"Print"},
    {EOwnText::kPrintCancel, U"Отмена", U"Cancel"},
    {EOwnText::kMonth1, U"Январь", U"January"},
    {EOwnText::kMonth2, U"Февраль", U"February"},
    {EOwnText::kMonth3, U"Март", U"March"},
    {EOwnText::kMonth4, U"Апрель", U"April"},
    {EOwnText::kMonth5, U"Май", U"May"},
    {EOwnText::kMonth6, U"Июнь", U"June"},
    {EOwnText::kMonth7, U"Июль", U"July"},
    {EOwnText::kMonth8, U"Август", U"August"},
    {EOwnText::kMonth9, U"Сентябрь", U"September"},
    {EOwnText::kMonth10, U"Октябрь", U"October"},
    {EOwnText::kMonth11, U"Ноябрь", U"November"},
    {EOwnText::kMonth12, U"Декабрь", U"December"},
    {EOwnText::kMonthOf1, U"января", U"January"},
    {EOwnText::kMonthOf2, U"февраля", U"February"},
    {EOwnText::kMonthOf3, U"марта", U"March"},
    {EOwnText::kMonthOf4, U"апреля", U"April"},
    {EOwnText::kMonthOf5, U"мая", U"May"},
    {EOwnText::kMonthOf6, U"июня", U"June"},
    {EOwnText::kMonthOf7, U"июля", U"July"},
    {EOwnText::kMonthOf8, U"августа", U"August"},
    {EOwnText::kMonthOf9, U"сентября", U"September"},
    {EOwnText::kMonthOf10, U"октября", U"October"},
    {EOwnText::kMonthOf11, U"ноября", U"November"},
    {EOwnText::kMonthOf12, U"декабря", U"December"},
    {EOwnText::kWeekday1, U"Пн", U"Mo"},
    {EOwnText::kWeekday2, U"Вт", U"Tu"},
    {EOwnText::kWeekday3, U"Ср", U"We"},
    {EOwnText::kWeekday4, U"Чт", U"Th"},
    {EOwnText::kWeekday5, U"Пт", U"Fr"},
    {EOwnText::kWeekday6, U"Сб", U"Sa"},
    {EOwnText::kWeekday7, U"Вс", U"Su"},
    {EOwnText::kLongDateYearSuffix, U" г.", U""},
    {EOwnText::kMenuRestore, U"&Восстановить", U"&Restore"},
    {EOwnText::kMenuMove, U"&Переместить", U"&Move"},
    {EOwnText::kMenuSize, U"&Размер", U"&Size"},
    {EOwnText::kMenuMinimize, U"С&вернуть", U"Mi&nimize"},
    {EOwnText::kMenuMaximize, U"Р&азвернуть", U"Ma&ximize"},
    {EOwnText::kMenuClose, U"&Закрыть\tAlt+F4", U"&Close\tAlt+F4"},
    {EOwnText::kCredEnterTitle, U"Введите учётные данные", U"Enter credentials"},
    {EOwnText::kCredConnectTitle, U"Подключение к ", U"Connect to "},
    {EOwnText::kCredConnecting, U"Подключение к ", U"Connecting to "},
    {EOwnText::kCredUserName, U"&Пользователь:", U"&User name:"},
    {EOwnText::kCredPassword, U"&Пароль:", U"&Password:"},
    {EOwnText::kCredRemember, U"&Запомнить пароль", U"&Remember my password"},
    {EOwnText::kCredLogonFailed, U"Вход не выполнен. Проверьте правильность имени пользователя и пароля.",
     U"Logon unsuccessful. Make sure your user name and password are correct."},
    {EOwnText::kCredOk, U"ОК", U"OK"},
    {EOwnText::kCredCancel, U"Отмена", U"Cancel"},
}};

// Proves that row k carries the id with value k and has both texts. If the rows of kBoxYes (2) and
// kBoxNo (3) were swapped, the check would stop at k = 2, where it finds id 3. A row left out
// shows up too: the array's size comes from kCount, so the rows after the gap move up by one and
// no longer match, and the unfilled last element has id 0 and null texts.
constexpr bool InOrder() {
  for (std::size_t k = 0; k < kTexts.size(); ++k)
    if (static_cast<std::size_t>(kTexts[k].id) != k || !kTexts[k].russian || !kTexts[k].english) return false;
  return true;
}
// Evaluated by the compiler, so a mismatch between enum and table stops the build instead of
// showing a wrong label at run time. Adding a text therefore means adding an enumerator before
// kCount and a row at the same position here.
static_assert(InOrder(), "every own text has its row, in the order of EOwnText");

}  // namespace

// Indexes the table with the id's numeric value. For example, kBoxYes is 2, so with kLangEnglish
// the result is kTexts[2].english, "&Yes". The result is never null, since rows have both texts
// and an id out of range gets an empty literal.
const char32_t* OwnText(EOwnText id, WORD language) {
  const std::size_t k = static_cast<std::size_t>(id);
  // kCount equals the table's size, so it is the first value turned away here; without this test
  // it would read one row past the end.
  if (k >= kTexts.size()) return U"";
  return language == platform::resource::kLangEnglish ? kTexts[k].english : kTexts[k].russian;
}

// The language is asked for on each call and not remembered, so a change of the process's language
// takes effect at the next lookup. A pointer obtained earlier keeps pointing at the text in the
// former language.
const char32_t* OwnText(EOwnText id) { return OwnText(id, platform::resource::UiLanguage()); }

// Returns a string the caller owns, unlike the pointer forms. An id out of range yields an empty
// string, through the same fallback.
std::wstring OwnTextW(EOwnText id) {
  // The view finds its length by scanning for the terminating zero, so it needs a non-null
  // pointer, which the lookup guarantees.
  const std::u32string_view text = OwnText(id);
  // Copies one element per character without any encoding step. That is enough because the table's
  // characters all lie below U+10000 and so fit a single wchar_t, whether it is 16 or 32 bits
  // wide.
  return std::wstring(text.begin(), text.end());
}

}  // namespace platform::ui
