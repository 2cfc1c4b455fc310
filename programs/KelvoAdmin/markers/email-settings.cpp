/*
 * Carries the e-mail settings from the stored record to the dialog's form and back, with no state
 * kept between calls. FormFromRecord reads stored text leniently, while ParsePort accepts typed
 * text only as a whole. EmailEnabling merely reads the form, but ValidateEmail and
 * BuildEmailRecord write trimmed texts back into the one they are given, so the caller's form
 * changes with them.
 */
#include "email-settings.h"

#include <cwctype>

namespace markers {

// Only the space character goes; tabs and line breaks stay, and text of spaces alone becomes
// empty.
std::wstring TrimSpaces(const std::wstring& text) {
  const auto first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) return {};
  const auto last = text.find_last_not_of(L' ');
  return text.substr(first, last - first + 1);
}

namespace {

// Leading decimal digits after optional blanks and a sign, as the C library's
// wide conversion reads them; none give 0. Large values saturate.
long LeadingNumber(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (value < 1000000000L) value = value * 10 + (text[i] - L'0');
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<int> ParsePort(const std::wstring& text) {
  const std::wstring trimmed = TrimSpaces(text);
  // Eleven characters hold a sign and ten digits. The length is taken after trimming, so outer
  // spaces do not count but leading zeros do.
  if (trimmed.empty() || trimmed.size() > 11) return std::nullopt;
  std::size_t i = (trimmed[0] == L'-' || trimmed[0] == L'+') ? 1 : 0;
  if (i == trimmed.size()) return std::nullopt;
  for (std::size_t k = i; k < trimmed.size(); ++k) {
    // LeadingNumber stops quietly at the first other character and would read "2x" as 2, so such
    // text has to be refused before it.
    if (trimmed[k] < L'0' || trimmed[k] > L'9') return std::nullopt;
  }
  const long value = LeadingNumber(trimmed);
  if (value < 1 || value > kMaxPort) return std::nullopt;
  return static_cast<int>(value);
}

SEmailForm FormFromRecord(const rarod::email_settings_t& record, const std::wstring& defaultSubject) {
  SEmailForm form;
  form.notificationsOn = record.enabled;
  form.recipients = record.recipient;
  form.server = record.smtp_server;
  form.sender = record.sender;
  form.subject = record.subject;
  form.port = static_cast<int>(LeadingNumber(record.smtp_port));
  if (form.subject.empty() && form.recipients.empty()) form.subject = defaultSubject;
  form.encryption = 0;
  const std::wstring encryption = TrimSpaces(record.encryption);
  // At most nine digits are converted, which fits an int. A sign is no digit, so the "-1"
  // BuildEmailRecord writes for nothing chosen loads as 0.
  if (!encryption.empty() && encryption.find_first_not_of(L"0123456789") == std::wstring::npos &&
      encryption.size() < 10) {
    form.encryption = static_cast<int>(LeadingNumber(encryption));
  }
  form.authOn = record.with_auth;
  form.user = record.user;
  return form;
}

SEmailEnabling EmailEnabling(const SEmailForm& form, bool changed) {
  SEmailEnabling e;
  // Each broken rule below replaces this value with "notifications are off", so switching them off
  // allows OK even when nothing was changed.
  bool okAllowed = changed;
  if (!form.recipients.empty() && !form.server.empty()) {
    e.test = form.notificationsOn;
  } else {
    okAllowed = !form.notificationsOn;
  }
  if (form.port < 0 || form.port > kMaxPort) okAllowed = !form.notificationsOn;
  if (form.authOn && form.user.empty()) okAllowed = !form.notificationsOn;
  e.groupA = form.notificationsOn;
  e.groupB = form.notificationsOn && form.authOn;
  e.ok = okAllowed;
  return e;
}

unsigned ValidateEmail(SEmailForm& form, const EmailAsk& ask) {
  // Returns before any trimming, so a form that is off stays as typed.
  if (!form.notificationsOn) return 0;
  form.sender = TrimSpaces(form.sender);
  if (form.sender.empty()) return kIdsEmailEmptySender;
  form.recipients = TrimSpaces(form.recipients);
  if (form.recipients.find(L' ') != std::wstring::npos && form.recipients.find(L';') == std::wstring::npos) {
    return kIdsEmailRecipients;
  }
  form.subject = TrimSpaces(form.subject);
  if (form.subject.empty() && !ask(kIdsEmailEmptySubject, {})) return kIdsEmailEmptySubject;
  if (form.authOn && form.password.empty() && !ask(kIdsEmailEmptyPassword, form.user)) return kIdsEmailEmptyPassword;
  return 0;
}

rarod::email_settings_t BuildEmailRecord(SEmailForm& form) {
  // Trimmed here too, since ValidateEmail leaves the user alone and skips a form that is off.
  form.user = TrimSpaces(form.user);
  form.recipients = TrimSpaces(form.recipients);
  form.sender = TrimSpaces(form.sender);
  form.subject = TrimSpaces(form.subject);
  rarod::email_settings_t record;
  record.enabled = form.notificationsOn;
  record.smtp_server = form.server;
  record.smtp_port = std::to_wstring(form.port);
  record.recipient = form.recipients;
  record.sender = form.sender;
  record.with_auth = form.authOn;
  record.user = form.user;
  record.subject = form.subject;
  // The password goes untrimmed: spaces may belong to it.
  record.password = rarod::Password(form.password);
  record.encryption = std::to_wstring(form.encryption);
  return record;
}

}  // namespace markers
