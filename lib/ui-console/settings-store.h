// CCfgImpl: the console's settings. Scalar values under the machine product key
// HKEY_LOCAL_MACHINE "SOFTWARE\Orbeline\Kelvo\" and the per-user key of the same
// path under HKEY_CURRENT_USER, the computer's DNS domain from the TCP/IP
// parameters, the 28 list layouts (one REG_BINARY value each under the user
// key, read once at construction) and a few choices kept for the process's life.
//
// Getters never throw: a failure is logged at WARNING and the default answered.
// Setters never throw either. A layout setter (Use<List>, SetHeaderInfo) is
// called from WM_DESTROY handlers, so it replaces the in-memory layout, writes
// the registry, and on a failure logs it and answers false: no exception ever
// leaves a window procedure through it.
//
// Instance() is the process-wide object, made on first use; tests construct
// their own. No lock: the window thread only.
#pragma once

#include <string>
#include <vector>

#include "ui-console/column-layout.h"

namespace ob_console {

// The 28 list layouts: name, column count is the widths' count, default widths.
#define OB_CONSOLE_LIST_LAYOUTS(X)                                  \
  X(PincList, 33, 33, 33)                                           \
  X(VmsList, 27, 23, 15, 17, 18)                                    \
  X(EsxesList, 40, 30, 30)                                          \
  X(EsxSmarkersList, 30, 25, 30, 15)                                \
  X(EsxSmarkersList2, 30, 25, 30, 15)                               \
  X(EsxPnicsSmarkersList, 25, 25, 25, 25)                           \
  X(RulesList, 30, 10, 15, 15, 10, 10, 10)                          \
  X(TemplateRulesList, 50, 16, 17, 17)                              \
  X(EventsList, 15, 20, 15, 12, 23, 15)                             \
  X(TargetsList, 23, 10, 20, 5, 15, 10, 10, 10)                     \
  X(RulesTargetsList, 23, 10, 20, 5, 15, 10, 10, 10)                \
  X(DatastoresList, 20, 20, 15, 15, 10, 10, 10)                     \
  X(VlansList, 25, 25, 25, 25)                                      \
  X(ExistingVlansList, 30, 40, 30)                                  \
  X(PolLvlsList, 40, 25, 35)                                        \
  X(PolCatsList, 40, 25, 35)                                        \
  X(SecPolList, 50)                                                 \
  X(DvsesList, 20, 20, 20, 20, 20)                                  \
  X(PolSetsList, 30, 50, 20)                                        \
  X(SuppressedEventsList, 15, 20, 15, 20, 30)                       \
  X(PincListWzd, 100)                                               \
  X(TargetsListWzd, 70, 30)                                         \
  X(ProtectedSubnets, 50, 50)                                       \
  X(GuestFiles, 100)                                                \
  X(DomainsList, 100)                                               \
  X(VCentersList, 33, 33, 33)                                       \
  X(VpxDrvRulesList, 30, 15, 15, 15, 15, 10)                        \
  X(WebClientsList, 33, 33, 33)

struct ListLayoutDefault {
  const wchar_t* name;
  std::vector<float> widths;
};
// The table above, in its order.
const std::vector<ListLayoutDefault>& ListLayoutDefaults();

class CCfgImpl {
 public:
  // Every layout from its default, then from the user key when stored.
  CCfgImpl();
  static CCfgImpl& Instance();

  std::wstring GetReportViewerDir() const;
  std::wstring GetGreltHost() const;
  void SetGreltHost(const std::wstring& host) const;
  std::wstring GetGreltUser() const;
  void SetGreltUser(const std::wstring& user) const;
  unsigned GetCmidTimeout() const;
  int GetEventBodyBatchSize() const;
  int GetEventsFetchCount() const { return 5 * GetEventBodyBatchSize(); }
  bool UpdateEsxDetailsOnStart() const;
  bool GetIntegrityViewList();
  void SetIntegrityViewList(bool list);
  std::wstring GetComputerDomain() const;

  int GetExportFilterIndex() const { return m_exportFilterIndex; }
  void SetExportFilterIndex(int index) { m_exportFilterIndex = index; }
  bool GetExportOption() const { return m_exportOption; }
  void SetExportOption(bool option) { m_exportOption = option; }
  const std::wstring& GetLastFolder() const { return m_lastFolder; }
  void SetLastFolder(const std::wstring& folder) { m_lastFolder = folder; }

  // The audit refresh interval and full-refresh frequency from the server's
  // options (cmidGetOptions on the current connection), 60 and 360 by default;
  // a value that is not a number gives 0; any failure leaves the outputs.
  void GetAuditRefreshOptions(int& interval, int& fullRefreshFrequency) const;

  // The layout of a list by name; null for a name the store does not keep.
  const ListColumnsLayout* FindLayout(const std::wstring& name) const;
  // Replaces `stored` with `layout`, then writes it under `name`; false (logged)
  // when the user key cannot be made or the value written.
  bool SetHeaderInfo(const wchar_t* name, const ListColumnsLayout& layout, ListColumnsLayout& stored);

#define OB_CONSOLE_LAYOUT_ACCESSORS(name, ...)                                        \
  const ListColumnsLayout& Get##name() const { return m_layouts[k##name]; }         \
  bool Use##name(const ListColumnsLayout& layout) {                                 \
    return SetHeaderInfo(L## #name, layout, m_layouts[k##name]);                    \
  }
  OB_CONSOLE_LIST_LAYOUTS(OB_CONSOLE_LAYOUT_ACCESSORS)
#undef OB_CONSOLE_LAYOUT_ACCESSORS

 private:
  enum LayoutIndex {
#define OB_CONSOLE_LAYOUT_INDEX(name, ...) k##name,
    OB_CONSOLE_LIST_LAYOUTS(OB_CONSOLE_LAYOUT_INDEX)
#undef OB_CONSOLE_LAYOUT_INDEX
        kLayoutCount
  };

  std::vector<ListColumnsLayout> m_layouts;
  int m_exportFilterIndex = 1;
  bool m_exportOption = false;
  bool m_integrityView = false;
  std::wstring m_lastFolder;
};

// The registry paths the store reads.
inline constexpr const wchar_t* kProductKey = L"SOFTWARE\\Orbeline\\Kelvo\\";
inline constexpr const wchar_t* kTcpipParametersKey = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\";

}  // namespace ob_console
