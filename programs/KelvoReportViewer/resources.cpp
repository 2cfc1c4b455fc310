/*
 * Finds a window's text in two steps and returns it as UTF-8. The pair of form and resource name
 * is turned into a numeric id through a fixed table, then the string with that id is read from the
 * running module. A miss at either step ends in an exception, so callers get no placeholder text.
 * The culture check stands apart from the lookup and judges only the spelling of a name.
 */
#include "KelvoReportViewer/resources.h"

#include <map>
#include <regex>
#include <stdexcept>

#include "commonlib/utf8.h"
#include "platform/resource/resource.h"

namespace rview {

namespace {

// (form, resource name) -> string id in KelvoReportViewer.rc.
const std::map<std::pair<std::string, std::string>, unsigned>& Ids() {
  // Built once, on the first lookup. A new text needs a row here as well as a string with the same
  // id in the module; with only one of them LoadResourceString throws.
  static const std::map<std::pair<std::string, std::string>, unsigned> ids = {
      {{"frmSplash", "label1.Text"}, 36101},
      {{"frmSplash", "lblWait.Text"}, 36102},
      {{"frmSplash", "ERR_ERROR.Text"}, 36103},
      {{"frmSplash", "ERR_START_FROM_CLIENT_LBL.Text"}, 36104},
      {{"frmSplash", "ERR_USER_NOT_ATHENTIFICATED_LBL.Text"}, 36105},
      {{"frmMessageBox", "$this.Text"}, 36106},
      {{"frmMessageBox", "lblMessage.Text"}, 36107},
      {{"frmMessageBox", "btnOk.Text"}, 36108},
      {{"frmMessageBox", "btnDetails.Text"}, 36109},
      {{"frmMessageBox", "txtDetails.Text"}, 36110},
      {{"frmVcCreds", "$this.Text"}, 36111},
      {{"frmVcCreds", "lblServer.Text"}, 36112},
      {{"frmVcCreds", "lblUser.Text"}, 36113},
      {{"frmVcCreds", "lblPassword.Text"}, 36114},
      {{"frmVcCreds", "chkSave.Text"}, 36115},
      {{"frmVcCreds", "btnOk.Text"}, 36116},
      {{"frmVcCreds", "btnCancel.Text"}, 36117},
      {{"frmMain", "$this.Text"}, 36118},
      {{"frmMain", "ERR_REPORT_LOAD_ERROR.Text"}, 36119},
      {{"frmMain", "ERR_FAILED_RENDER_REPORT.Text"}, 36120},
      {{"frmMain", "ERR_FAILED_RENDER_REPORT_PARAM.Text"}, 36121},
      {{"frmMain", "ERR_PAR_MISSING_VALUE.Text"}, 36122},
      {{"frmMain", "btnPrint.Text"}, 36123},
      {{"frmMain", "ERR_NO_PRINTERS.Text"}, 36124},
      {{"frmMain", "ERR_PRINT_FAILED.Text"}, 36125},
  };
  return ids;
}

}  // namespace

bool IsCultureName(const std::string& name) {
  // The whole name must match, ignoring case: "ru-Ru" is two letters plus one group, while "ru_RU"
  // fails on the underscore.
  static const std::regex culture("^[a-z]{2,3}(-[a-z]{2,4})?(-[a-z]{2})?$", std::regex::icase);
  return std::regex_match(name, culture);
}

std::string LoadResourceString(const std::string& form, const std::string& name) {
  const auto found = Ids().find({form, name});
  if (found == Ids().end()) throw std::out_of_range("No resource '" + name + "' in " + form);
  const wchar_t* text = nullptr;
  // With a buffer size of 0 LoadStringW copies nothing and stores a pointer to the resource itself
  // in text. That string need not end in a zero, so the returned length must be used below.
  const int length = LoadStringW(nullptr, found->second, reinterpret_cast<LPWSTR>(&text), 0);
  // LoadStringW returns 0 for an unknown id, so a missing text raises the same exception type as
  // an unknown name.
  if (length <= 0 || text == nullptr)
    throw std::out_of_range("The module has no text " + std::to_string(found->second) + " ('" + name + "' in " + form + ")");
  return ToUtf8(std::wstring(text, static_cast<std::size_t>(length)));
}

}  // namespace rview
