// CCustomDraw<T>: a mix-in that turns NM_CUSTOMDRAW into calls of T's stage
// members. Chained from a parent's map it answers the notifications its
// children send; chained from a control's map that a parent reflects to
// (REFLECT_NOTIFICATIONS), it answers the control's own, as OCM_NOTIFY.
//
// The stage of the notification picks the member (each gets the control id and
// the NMCUSTOMDRAW, which a list view's NMLVCUSTOMDRAW begins with):
//   CDDS_PREPAINT, CDDS_POSTPAINT, CDDS_PREERASE, CDDS_POSTERASE: OnPrePaint,
//   OnPostPaint, OnPreErase, OnPostErase; with CDDS_ITEM: OnItemPrePaint,
//   OnItemPostPaint, OnItemPreErase, OnItemPostErase; with CDDS_ITEM |
//   CDDS_SUBITEM: OnSubItemPrePaint, OnSubItemPostPaint, OnSubItemPreErase,
//   OnSubItemPostErase.
// T hides the members it needs; each one here answers CDRF_DODEFAULT. An
// unknown stage answers CDRF_DODEFAULT too.
#pragma once

#include "platform/ui/atl/atlwin.h"

template <typename T>
class CCustomDraw {
 public:
  BEGIN_MSG_MAP(CCustomDraw<T>)
    NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_CUSTOMDRAW, OnCustomDraw)
  END_MSG_MAP()

  LRESULT OnCustomDraw(int idCtrl, LPNMHDR pnmh, BOOL& bHandled) {
    T* self = static_cast<T*>(this);
    auto* cd = reinterpret_cast<LPNMCUSTOMDRAW>(pnmh);
    bHandled = TRUE;
    const DWORD stage = cd->dwDrawStage;
    switch (stage) {
      case CDDS_PREPAINT: return self->OnPrePaint(idCtrl, cd);
      case CDDS_POSTPAINT: return self->OnPostPaint(idCtrl, cd);
      case CDDS_PREERASE: return self->OnPreErase(idCtrl, cd);
      case CDDS_POSTERASE: return self->OnPostErase(idCtrl, cd);
      case CDDS_ITEMPREPAINT: return self->OnItemPrePaint(idCtrl, cd);
      case CDDS_ITEMPOSTPAINT: return self->OnItemPostPaint(idCtrl, cd);
      case CDDS_ITEMPREERASE: return self->OnItemPreErase(idCtrl, cd);
      case CDDS_ITEMPOSTERASE: return self->OnItemPostErase(idCtrl, cd);
      case CDDS_ITEMPREPAINT | CDDS_SUBITEM: return self->OnSubItemPrePaint(idCtrl, cd);
      case CDDS_ITEMPOSTPAINT | CDDS_SUBITEM: return self->OnSubItemPostPaint(idCtrl, cd);
      case CDDS_ITEMPREERASE | CDDS_SUBITEM: return self->OnSubItemPreErase(idCtrl, cd);
      case CDDS_ITEMPOSTERASE | CDDS_SUBITEM: return self->OnSubItemPostErase(idCtrl, cd);
      default: return CDRF_DODEFAULT;
    }
  }

  DWORD OnPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnItemPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnSubItemPostPaint(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnSubItemPreErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
  DWORD OnSubItemPostErase(int, LPNMCUSTOMDRAW) { return CDRF_DODEFAULT; }
};
