// The marker assignment dialog: one security marker (a level, categories and,
// for kinds that have one, the friends bit) for one or more objects of one kind.
//
// CSetSmarkerModel holds what the dialog decides, without a window: the choices
// read from the daemon, the level rules (exactly one level checked; a level the
// administrator may not assign can be neither checked nor unchecked), and the
// save. The dialog starts from the first object's marker and sends the chosen
// one for all the objects in one call; bits of the friends word outside the
// kind's bit are kept as the first object's marker had them.
//
// CSetSmarkerDlg binds it to template 236 (levels 1101, categories 1100,
// friendship box 1123) of the console's resource module, both lists the
// console's skinned lists: level icons from bitmap 307, state images from 313,
// disabled check boxes from 327, category swatches drawn by DrawColorSwatch. The
// dialog's INI layout (resource 236 of type INI in the same module) names the
// skinned controls that stand in for its other items.
//
// The dialog never waits on the daemon: it shows at once with empty lists, OK
// off and the wait cursor, and its first read runs on the dialog's worker; the
// lists fill when it answers. OK's marker call runs there too, under the wait
// cursor: the dialog ends with the answer, or shows why it failed and stays
// with the choices made. Cancel while the read is out ends the dialog at once
// (the answer applies nothing); Cancel while the marker call is out waits for
// its answer.
// The model's Load and Save make their calls on the calling thread; Read, Send
// and Saved are their pieces for a worker.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console-pages/obtained-creds.h"
#include "console-pages/page-calls.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/commctrl/commctrl.h"
#include "rarod/records.h"

namespace ob_console {
class CSkinListViewCtrl;
}
namespace ob_ctl {
class CIniLayout;
class ISkinControl;
}

namespace console {

// The level icon index of a level id: 1000-5000 give 0-4, any other none (-1).
int GetSmarkerLevelImageIndex(std::int32_t levelId);
// The UI string id of the friendship box's caption; CObError "Unknown partaker
// type" for a type without one.
unsigned GetFriendshipTextId(rarod::partaker_type_t type);

class CSetSmarkerModel {
 public:
  struct CLevel {
    rarod::smarker_info_t info;
    bool assignable = false;
  };
  // The vCenter credentials of a save for virtual machines (asked on the
  // window thread); none: declined. The news of credentials just asked is
  // made by Send, before the markers.
  using CredentialsSource = std::function<std::optional<SObtainedCreds>()>;

  CSetSmarkerModel(rarod::partaker_type_t type, std::vector<std::wstring> objects);

  // Reads the first object's marker and the choices. A failing call throws;
  // what was read before stays.
  void Load();
  // A copy of this model after Load, and what Load threw (null: it answered).
  // Makes the calls on the calling thread and touches nothing of this model:
  // a worker runs it on a copy.
  static std::pair<CSetSmarkerModel, std::exception_ptr> Read(CSetSmarkerModel model);

  rarod::partaker_type_t Type() const { return m_type; }
  std::uint32_t Mask() const { return m_mask; }
  const std::vector<std::wstring>& Objects() const { return m_objects; }
  // The first object's marker: what the dialog shows first.
  const rarod::smarker_t& Current() const { return m_current; }
  const std::vector<CLevel>& Levels() const { return m_levels; }
  const std::vector<rarod::smarker_info_t>& Categories() const { return m_categories; }
  // The row of the current level, or -1.
  int CurrentLevelRow() const;
  bool FriendsChecked() const { return m_mask != 0 && (static_cast<std::uint32_t>(m_current.friends) & m_mask) == m_mask; }
  bool CategoryChecked(std::size_t row) const;

  // The level rules: may row `row` become checked (true) or unchecked (false)?
  bool LevelChangeAllowed(std::size_t row, bool checked) const;

  // The marker the objects get for these choices (level row -1: the level read).
  rarod::smarker_t Compose(int levelRow, std::uint32_t categories, bool friendsChecked) const;
  // Sends it for all the objects in one call, after the credentials for virtual
  // machines (CObError with `noCredentialsText` when declined; nothing is sent then).
  void Save(int levelRow, std::uint32_t categories, bool friendsChecked, const CredentialsSource& credentials,
            const std::string& noCredentialsText);
  // Save's pieces: the credentials and the marker of the choices (asked on the
  // window thread; the same CObError when declined), the one call for all the
  // objects (any thread), and the marker kept once that call has answered.
  struct SSave {
    rarod::creds_t creds;
    rarod::smarker_t marker;
    std::function<void()> tell;  // the news of the credentials, if any
  };
  SSave Prepare(int levelRow, std::uint32_t categories, bool friendsChecked, const CredentialsSource& credentials,
                const std::string& noCredentialsText) const;
  static void Send(const SSave& save, const std::vector<std::wstring>& objects, rarod::partaker_type_t type);
  void Saved(const rarod::smarker_t& marker) { m_selected = marker; }

  // The marker saved, and whether it grants the friends right.
  const rarod::smarker_t& Selected() const { return m_selected; }
  bool IsSmarkerApplicable() const {
    return (static_cast<std::uint32_t>(m_selected.friends) & m_mask) == m_mask;
  }

 private:
  rarod::partaker_type_t m_type;
  std::uint32_t m_mask;
  std::vector<std::wstring> m_objects;
  rarod::smarker_t m_current{1000, 0, 0};
  std::vector<CLevel> m_levels;
  std::vector<rarod::smarker_info_t> m_categories;
  rarod::smarker_t m_selected{1000, 0, 0};
};

class CSetSmarkerDlg {
 public:
  static constexpr int IDD = 236;
  CSetSmarkerDlg(rarod::partaker_type_t type, std::vector<std::wstring> objects, HINSTANCE resources);
  ~CSetSmarkerDlg();
  CSetSmarkerDlg(const CSetSmarkerDlg&) = delete;
  CSetSmarkerDlg& operator=(const CSetSmarkerDlg&) = delete;
  void SetCredentialsSource(CSetSmarkerModel::CredentialsSource source) { m_credentials = std::move(source); }
  // IDOK after a successful save, IDCANCEL otherwise.
  INT_PTR DoModal(HWND parent = nullptr);
  const rarod::smarker_t& GetSelectedSmarker() const { return m_model.Selected(); }
  bool IsSmarkerApplicable() const { return m_model.IsSmarkerApplicable(); }
  const CSetSmarkerModel& Model() const { return m_model; }
  // How many of the dialog's items its INI layout skinned (while it runs).
  std::size_t SkinnedControlCount() const { return m_skinned.size(); }
  // A daemon call of the dialog is out (its answer not yet applied).
  bool CallsOut() const { return m_calls.Busy(); }

 private:
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND hwnd);
  void Load();
  void Fill();
  bool OnLevelChanging(const NMLISTVIEW& change);
  void OnOk();
  void OnCancel();
  void SetChanged();
  std::wstring Text(unsigned id) const;

  CSetSmarkerModel m_model;
  HINSTANCE m_resources;
  CSetSmarkerModel::CredentialsSource m_credentials;
  HWND m_hwnd = nullptr;
  HWND m_levels = nullptr;
  HWND m_categories = nullptr;
  CImageList m_levelImages;
  CImageList m_stateImages;
  CImageList m_swatches;
  bool m_programmatic = false;
  bool m_changed = false;
  bool m_loaded = false;  // the first read has answered
  bool m_saving = false;  // OK's call is out
  bool m_ended = false;
  std::unique_ptr<ob_ctl::CIniLayout> m_layout;
  std::unique_ptr<ob_console::CSkinListViewCtrl> m_levelList;
  std::unique_ptr<ob_console::CSkinListViewCtrl> m_categoryList;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_skinned;
  CPageCalls m_calls;
};

}  // namespace console
