// The e-mail notification settings as the dialog edits them: the values of its
// controls, which controls are enabled, the checks before a save or a test, and
// the record sent to the server.
//
// The SMTP password is never read back from the server (the dialog starts with
// an empty password). A save with authentication on and an empty password
// therefore asks first whether the stored password may be replaced by an empty
// one; the password lives in wiping memory from the edit to the record.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commonlib/shredder.h"
#include "rarod/records.h"

namespace markers {

// UI strings the settings' checks use.
inline constexpr unsigned kIdsEmailPortRange = 527;        // port outside 1-65535
inline constexpr unsigned kIdsEmailEmptyPassword = 529;    // question, %s = user name
inline constexpr unsigned kIdsEmailRecipients = 544;       // addresses with a space and no ";"
inline constexpr unsigned kIdsEmailEmptySubject = 545;     // question
inline constexpr unsigned kIdsEmailEmptySender = 546;
inline constexpr unsigned kIdsEmailDefaultSubject = 525;

struct SEmailForm {
  bool notificationsOn = false;
  int port = 25;
  std::wstring recipients;
  std::wstring server;
  std::wstring sender;
  std::wstring subject;
  bool authOn = false;
  std::wstring user;
  ob_str::shredded_wstring password;
  int encryption = 0;  // 0 none, 1 TLS, -1 nothing chosen
};

inline constexpr int kMaxPort = 65535;

// The form as loaded: the port text read as leading decimal digits (none give
// 0), the encryption text as a whole number (anything else gives 0), the
// default subject when both the subject and the recipients are empty, and no
// password.
SEmailForm FormFromRecord(const rarod::email_settings_t& record, const std::wstring& defaultSubject);

// The port as typed: a signed whole number in 1-65535, nothing else.
std::optional<int> ParsePort(const std::wstring& text);

struct SEmailEnabling {
  bool ok = false;
  bool test = false;
  bool groupA = false;  // the server, port, addresses, subject and the authentication box
  bool groupB = false;  // the user, password and encryption
};
// Which controls are enabled; `changed` is false right after loading.
SEmailEnabling EmailEnabling(const SEmailForm& form, bool changed);

// The checks before a save or a test, with the texts trimmed as they are sent.
// `ask` puts a Yes/No question (UI string id, the user name for 529) and
// answers true for Yes. Returns 0 when the form passes, else the UI string of
// the warning or of the question answered No.
using EmailAsk = std::function<bool(unsigned id, const std::wstring& argument)>;
unsigned ValidateEmail(SEmailForm& form, const EmailAsk& ask);

// The record sent by a save or a test; trims the user, recipients, sender and
// subject in the form first (the server name goes as typed).
rarod::email_settings_t BuildEmailRecord(SEmailForm& form);

std::wstring TrimSpaces(const std::wstring& text);

}  // namespace markers
