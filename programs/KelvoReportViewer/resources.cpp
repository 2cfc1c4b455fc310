#include "KelvoReportViewer/resources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <stdexcept>

namespace rview {

namespace {

using Table = std::map<std::pair<std::string, std::string>, std::string>;

const Table& Russian() {
  static const Table table = {
      {{"frmSplash", "label1.Text"}, "Запуск приложения, пожалуйста, подождите..."},
      {{"frmSplash", "lblWait.Text"}, "Загрузка, подождите..."},
      {{"frmSplash", "ERR_ERROR.Text"}, "Ошибка"},
      {{"frmSplash", "ERR_START_FROM_CLIENT_LBL.Text"},
       "Запуск просмотра отчетов осуществляется через соответствующее подключение в программе аутентификации"},
      {{"frmSplash", "ERR_USER_NOT_ATHENTIFICATED_LBL.Text"},
       "Пользователь не аутентифицирован на сервере авторизации Kelvo"},
      {{"frmMessageBox", "$this.Text"}, "Kelvo Report Viewer"},
      {{"frmMessageBox", "lblMessage.Text"}, "В процессе работы произошла неизвестная ошибка"},
      {{"frmMessageBox", "btnOk.Text"}, "ОК"},
      {{"frmMessageBox", "btnDetails.Text"}, "&Детали >>"},
      {{"frmMessageBox", "txtDetails.Text"}, "Ошибка: {0}\r\n\r\nСтек: {1}"},
      {{"frmVcCreds", "$this.Text"}, "Соединение с сервером виртуализации"},
      {{"frmVcCreds", "lblServer.Text"}, "&Сервер:"},
      {{"frmVcCreds", "lblUser.Text"}, "&Пользователь:"},
      {{"frmVcCreds", "lblPassword.Text"}, "Па&роль:"},
      {{"frmVcCreds", "chkSave.Text"}, "Сохранить &имя пользователя и пароль"},
      {{"frmVcCreds", "btnOk.Text"}, "&ОК"},
      {{"frmVcCreds", "btnCancel.Text"}, "О&тмена"},
      {{"frmMain", "$this.Text"}, "Kelvo Report Viewer"},
      {{"frmMain", "ERR_REPORT_LOAD_ERROR.Text"}, "Не удалось загрузить список отчетов"},
      {{"frmMain", "ERR_FAILED_RENDER_REPORT.Text"}, "Не удалось показать отчет"},
      {{"frmMain", "ERR_FAILED_RENDER_REPORT_PARAM.Text"}, "Не удалось обновить отчет с новыми значениями фильтров"},
      {{"frmMain", "ERR_PAR_MISSING_VALUE.Text"}, "Не задано значение параметра отчета"},
      {{"frmMain", "btnPrint.Text"}, "Печать"},
      {{"frmMain", "ERR_NO_PRINTERS.Text"}, "Нет ни одного принтера"},
      {{"frmMain", "ERR_PRINT_FAILED.Text"}, "Не удалось напечатать отчет"},
  };
  return table;
}

const Table& English() {
  static const Table table = {
      {{"frmSplash", "label1.Text"}, "Starting the application, please wait..."},
      {{"frmSplash", "lblWait.Text"}, "Loading, please wait..."},
      {{"frmSplash", "ERR_ERROR.Text"}, "Error"},
      {{"frmSplash", "ERR_START_FROM_CLIENT_LBL.Text"},
       "The report viewer is started through the server's connection in the authentication client"},
      {{"frmSplash", "ERR_USER_NOT_ATHENTIFICATED_LBL.Text"},
       "The user is not authenticated on the Kelvo authorization server"},
      {{"frmMessageBox", "lblMessage.Text"}, "An unknown error occurred"},
      {{"frmMessageBox", "btnOk.Text"}, "OK"},
      {{"frmMessageBox", "btnDetails.Text"}, "&Details >>"},
      {{"frmMessageBox", "txtDetails.Text"}, "Error: {0}\r\n\r\nStack: {1}"},
      {{"frmVcCreds", "$this.Text"}, "Connection to the virtualization server"},
      {{"frmVcCreds", "lblServer.Text"}, "&Server:"},
      {{"frmVcCreds", "lblUser.Text"}, "&User:"},
      {{"frmVcCreds", "lblPassword.Text"}, "Pass&word:"},
      {{"frmVcCreds", "chkSave.Text"}, "Save the user &name and password"},
      {{"frmVcCreds", "btnOk.Text"}, "&OK"},
      {{"frmVcCreds", "btnCancel.Text"}, "&Cancel"},
      {{"frmMain", "ERR_REPORT_LOAD_ERROR.Text"}, "The report list cannot be loaded"},
      {{"frmMain", "ERR_FAILED_RENDER_REPORT.Text"}, "The report cannot be shown"},
      {{"frmMain", "ERR_FAILED_RENDER_REPORT_PARAM.Text"}, "The report cannot be refreshed with the new filter values"},
      {{"frmMain", "ERR_PAR_MISSING_VALUE.Text"}, "A report parameter has no value"},
      {{"frmMain", "btnPrint.Text"}, "Print"},
      {{"frmMain", "ERR_NO_PRINTERS.Text"}, "No printer is set up"},
      {{"frmMain", "ERR_PRINT_FAILED.Text"}, "The report cannot be printed"},
  };
  return table;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

bool IsCultureName(const std::string& name) {
  static const std::regex culture("^[a-z]{2,3}(-[a-z]{2,4})?(-[a-z]{2})?$", std::regex::icase);
  return std::regex_match(name, culture);
}

std::string LoadResourceString(const std::string& form, const std::string& name, const std::string& culture) {
  if (!IsCultureName(culture)) throw std::invalid_argument("'" + culture + "' is not a culture name");
  const std::string lower = Lower(culture);
  // The English texts serve "en" and its regions; the rest falls back to the default set.
  if (lower == "en" || lower.rfind("en-", 0) == 0) {
    const auto found = English().find({form, name});
    if (found != English().end()) return found->second;
  }
  const auto found = Russian().find({form, name});
  if (found == Russian().end()) throw std::out_of_range("No resource '" + name + "' in " + form);
  return found->second;
}

}  // namespace rview
