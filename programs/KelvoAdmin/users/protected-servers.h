// Protected servers as the console's wizards and pages handle them: the type
// table (name and list image per server type), the server dialog (templates
// 1430 to add by hand, 210 to edit), the infrastructure server chooser
// (template 211) and the adding and removing of protected servers with their
// servers model, CTargetsModel.
//
// The vCenter credentials come from a source the console gives (its stored
// credentials, which ask the administrator when none are held); none answered
// means the administrator declined.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "console-pages/smarkers-cache.h"
#include "rarod/records.h"
#include "users-dialogs.h"

namespace kelvo_users {

// The stored infrastructure credentials, asked over the parent when none are
// held; the news of a changed record is made on the dialog's worker first.
using CredentialsSource = std::function<std::optional<console::SObtainedCreds>(HWND parent)>;

class CTargetTypeTable {
 public:
  static const CTargetTypeTable& Instance();
  // 2 for a type without a row (a server added by hand among them).
  int GetImageIndex(std::uint32_t type) const;
  // The UI string id of the type's name; 10110 for a type without a row.
  unsigned GetNameId(std::uint32_t type) const;
  std::wstring GetName(std::uint32_t type, HINSTANCE resources) const;

 private:
  CTargetTypeTable();
  std::map<std::uint32_t, std::pair<int, unsigned>> m_rows;
};

// The characters a server name must not hold (the blank among them, not the
// per cent sign).
extern const wchar_t kForbiddenServerChars[];
bool HasForbiddenServerChar(const std::wstring& name);
// OK of the server dialog: a name that is not blank, and something changed.
bool ServerDialogOkEnabled(const std::wstring& name, const std::wstring& description, const std::wstring& heldName,
                           const std::wstring& heldDescription);

class CAddServerDlg : public CUsersDialog {
 public:
  // 1430 adds, 210 edits.
  CAddServerDlg(int templateId, std::wstring name, std::wstring description, HINSTANCE resources);
  const std::wstring& GetServerName() const { return m_name; }
  const std::wstring& GetAnnotation() const { return m_description; }
  // From now on OK registers the server (cmidAddTarget, a custom server) on
  // the dialog's worker under the wait cursor, and the dialog ends with the
  // answer; AddFailure then holds a refusal's text (none when added).
  void AddOnOk() { m_addOnOk = true; }
  const std::optional<std::wstring>& AddFailure() const { return m_addFailure; }

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  std::wstring m_name, m_description;
  bool m_addOnOk = false;
  std::optional<std::wstring> m_addFailure;
};

class CServerChooserDlg : public CUsersDialog {
 public:
  CServerChooserDlg(CredentialsSource credentials, HINSTANCE resources);
  const std::vector<rarod::target_t*>& GetChosenServers() const { return m_chosen; }
  // From now on OK registers the chosen servers before the dialog ends: the
  // credentials are asked for each in turn (a decline stops there), then the
  // additions go out on the dialog's worker under the wait cursor and the
  // dialog ends with their answer.
  void AddChosenOnOk() { m_addOnOk = true; }
  // After such an OK: the servers registered, the failures' texts (one a
  // line), and whether the credentials were declined.
  unsigned Added() const { return m_added; }
  const std::wstring& Failures() const { return m_failures; }
  bool Declined() const { return m_declined; }
  // The widths given to the three columns.
  std::array<int, 3> ColumnWidths() const;

 protected:
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnNotify(NMHDR* header, LRESULT& result) override;

 private:
  void FillList();
  void Append(std::shared_ptr<rarod::target_t> record, int image, const std::wstring& type, const std::wstring& sockets);
  CredentialsSource m_credentials;
  std::vector<std::shared_ptr<rarod::target_t>> m_held;
  std::vector<rarod::target_t*> m_chosen;
  CImageList m_images;
  bool m_closeAtOnce = false;
  bool m_addOnOk = false;
  unsigned m_added = 0;
  std::wstring m_failures;
  bool m_declined = false;
  void AddChosen();
};

// The chooser over the parent, whose OK registers each chosen server with the
// vCenter credentials on its worker (see AddChosenOnOk); then one summary (UI
// 171) of the failures. Declined credentials stop at once, silently. `added`
// counts the servers registered.
void AddProtectedServers(HWND parent, unsigned& added, const CredentialsSource& credentials, HINSTANCE resources);

// The protected servers behind a server list, with the list's marker cache.
class CTargetsModel {
 public:
  std::vector<std::shared_ptr<rarod::target_t>>& Targets() { return m_targets; }
  console::CSmarkersCache& Cache() { return m_cache; }
  // Reads the protected servers (all types).
  void Load();
  // The read alone (any thread), and its answer taken in (the records the
  // model held before go).
  static std::vector<rarod::target_t> Read();
  void Take(std::vector<rarod::target_t> all);
  // The server dialog (1430), whose OK registers the server on its worker
  // (cmidAddTarget); a refusal's box (UI 171) after it. True when one was added.
  bool AddServer(HWND parent, HINSTANCE resources);
  // The selected rows of `list` (item data: the model's records), after the
  // question when `confirm`: cmidRemoveTargets once with their names in row
  // order. True when a row was selected and the question not declined, also
  // when the server refused (nothing changes then).
  bool RemoveProtectedServers(HWND parent, HWND list, unsigned& removed, bool confirm, HINSTANCE resources);
  // The same in its halves, for a caller that sends cmidRemoveTargets on its
  // worker: the selection (after the question), then, with the daemon's
  // consent, its rows and records gone. The removal holds the records until then.
  struct SRemoval {
    std::vector<std::wstring> names;  // in row order
    std::vector<std::shared_ptr<rarod::target_t>> records;
  };
  std::optional<SRemoval> ChooseRemoval(HWND parent, HWND list, bool confirm, HINSTANCE resources);
  void ApplyRemoval(HWND list, const SRemoval& removal);

 private:
  std::vector<std::shared_ptr<rarod::target_t>> m_targets;
  console::CSmarkersCache m_cache;
};

}  // namespace kelvo_users
