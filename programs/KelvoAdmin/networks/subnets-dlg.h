// The protected subnets dialog (461) and its subnet editor (462).
//
// CProtectedSubnetsDlg lists the subnets the server protects (address and
// dotted mask; a prefix length from the server that is none shows as such and
// the rows after it are listed too), adds one, changes one (the new one is
// added before the old one is removed; when that removal fails the error is
// shown and the list read again) and removes the selected ones. Remove, by
// button or Delete key, never takes every subnet nor the only one.
// IsChanged: something reached the server while it was open.
//
// CSubnetEditDlg takes one address or subnet, turns a host into "/32" and a
// dotted mask into a prefix length, drops leading zeros, and refuses a text
// that is none (10118) or a subnet the dialog lists (5027).
// Both are skinned dialogs: white, their texts transparent, their commands blue
// buttons from their layouts (461, 462).
// Window thread only; the management calls block it behind the wait cursor.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "console-pages/page-calls.h"
#include "networks-seams.h"
#include "networks-skin.h"
#include "panels/skin-dialog.h"
#include "platform/ui/atl/atlwin.h"
#include "ui-console/skin-list-view.h"

namespace kelvo_networks {

class CSubnetEditDlg : public ob_panels::CSkinDialog<CSubnetEditDlg> {
  using Base = ob_panels::CSkinDialog<CSubnetEditDlg>;

 public:
  static constexpr int IDD = 462;
  CSubnetEditDlg(const std::vector<std::wstring>& held, std::wstring initial, const SNetworksSeams& seams)
      : m_held(held), m_subnet(std::move(initial)), m_initial(m_subnet), m_seams(seams) {}
  const std::wstring& Subnet() const { return m_subnet; }

  BEGIN_MSG_MAP(CSubnetEditDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(1205, EN_CHANGE, OnChanged)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChanged(WORD, WORD, HWND, BOOL&);
  LRESULT OnClose(WORD, WORD id, HWND, BOOL&);

  const std::vector<std::wstring>& m_held;
  std::wstring m_subnet;
  std::wstring m_initial;
  const SNetworksSeams& m_seams;
  CNetworksSkin m_skin;
};

class CProtectedSubnetsDlg : public ob_panels::CSkinDialog<CProtectedSubnetsDlg> {
  using Base = ob_panels::CSkinDialog<CProtectedSubnetsDlg>;

 public:
  static constexpr int IDD = 461;
  CProtectedSubnetsDlg(HINSTANCE resources, SNetworksSeams seams) : m_resources(resources), m_seams(std::move(seams)) {}
  bool IsChanged() const { return m_changed; }
  // A daemon call is out (queued, running or its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  // The subnets the dialog holds, in row order.
  std::vector<std::wstring> Subnets() const;

  BEGIN_MSG_MAP(CProtectedSubnetsDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

  void OnAdd();
  void OnUpdate();
  void OnRemove();

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnNotify(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  // Reads the server's subnets on the dialog's worker; the rows when they answer.
  void LoadSubnets();
  int AppendRow(const std::wstring& subnet);
  void WriteRow(int row, const std::wstring& subnet);
  std::wstring RowSubnet(int row) const;
  int FindRow(LPARAM key) const;
  std::vector<int> SelectedRows() const;
  void SelectRow(int row);
  void UpdateButtons();

  HINSTANCE m_resources;
  SNetworksSeams m_seams;
  CNetworksSkin m_skin;
  ob_console::CSkinListViewCtrl m_list;
  std::map<LPARAM, std::wstring> m_records;  // by the rows' item data
  LPARAM m_nextKey = 1;
  bool m_changed = false;
  console::CPageCalls m_calls;  // the dialog's daemon calls, off its thread
};

// Runs the protected subnets dialog over `parent`; true when something reached
// the server while it was open. The configuration page's settings item opens it.
bool ShowProtectedSubnetsDialog(HWND parent, HINSTANCE resources, const SNetworksSeams& seams);

}  // namespace kelvo_networks
