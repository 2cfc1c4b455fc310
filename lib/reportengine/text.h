// Text measured and shaped with Pango in unhinted metrics, one point to the
// unit, so that line breaks do not depend on the output's resolution: the
// layout measures with it and the painter draws the same layouts.
//
// A CTextEngine owns a Pango font map over fontconfig; it is used by one
// thread at a time (each render makes its own).
#pragma once

#include <memory>
#include <string>

#include "reportengine/page.h"

typedef struct _PangoLayout PangoLayout;

namespace reportengine {

// The fontconfig file whose families and substitutes every text engine made
// afterwards uses (the report families mapped to Debian's fonts, see
// README.md); without one, the process's fontconfig setup. Throws CReportError
// for a file fontconfig cannot load. May be called from any thread.
void SetFontConfigFile(const std::string& path);

class CTextEngine {
 public:
  CTextEngine();
  ~CTextEngine();
  CTextEngine(const CTextEngine&) = delete;
  CTextEngine& operator=(const CTextEngine&) = delete;

  // The height the text needs inside `width` points (paddings not counted).
  double Height(const std::string& text, const CTextStyle& style, double width);
  // A new layout of the text (the caller unrefs it).
  PangoLayout* Layout(const std::string& text, const CTextStyle& style, double width);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace reportengine
